// The node register page and the node form: the proposed number, the form
// over a copy, colours, drawings, deleting with its question, double-clicks
// and the jump to the markup page.
#include "hzn/drawings.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/nodes.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace hzn::model;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::nodes::NodeDialog;
using hzn::ui::nodes::NodesView;
namespace dw = hzn::drawings;

namespace {

// Drives the node register page and its form against a fake controller and host, with each dialog
// answered from a script. The helpers put records straight into the shared study, so a test calls
// reload() before it reads the table. An answer is queued before the action that opens the dialog.
// Checks then look at the study, the cell texts, and the controller's counters, which tell a
// reported change from a silent one.
class Nodes : public ::testing::Test {
protected:
    // Builds the chain in dependency order: the controller takes the study, the host takes the
    // controller, and the page takes both. One test also calls it by hand to start afresh; the
    // prompter is not renewed then.
    void SetUp() override {
        study = hzn::study::new_study("t");
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        page = new NodesView(ctl.get(), host.get());
        host->add_page("nodes", page);
    }
    // Items alternate in method, starting with "hazop": items = 3 gives hazop, whatif, hazop. The
    // node is appended without going through the controller, so the counters stay at zero.
    Ptr<Node> node(const QString& number, int items = 0) {
        auto n = std::make_shared<Node>();
        n->number = number;
        n->name = "Node " + number;
        for (int i = 0; i < items; ++i) {
            auto it = std::make_shared<Item>();
            it->method = i % 2 ? "whatif" : "hazop";
            n->items.push_back(it);
        }
        study->nodes.push_back(n);
        return n;
    }
    Ptr<Drawing> drawing(const QString& number, const QString& rev = "A") {
        auto d = std::make_shared<Drawing>();
        d->number = number;
        d->title = "Title " + number;
        d->revision = rev;
        study->drawings.push_back(d);
        return d;
    }
    // Finds the column by its key, so the tests do not depend on the column order. An unknown key
    // gives -1, for which the table has no item, and cell() then returns an empty text.
    int col(const char* key) const {
        const auto& cols = page->table->columns();
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].attr == key) return int(i);
        return -1;
    }
    QString cell(int row, const char* key) const {
        auto* it = page->table->table->item(row, col(key));
        return it ? it->text() : QString();
    }
    // Answers the next node form: fn may edit it; the result is the dialog's.
    void answer_form(std::function<int(NodeDialog*)> fn) {
        // The callback is copied into the answer because it runs later, when the dialog opens.
        // Whatever a test's lambda captures by reference must still be alive then. A dialog of
        // another type fails the check and is rejected, so fn never gets a null pointer.
        prompts.answer(Answer::with_dialog([fn](QDialog* d) {
            auto* nd = dynamic_cast<NodeDialog*>(d);
            EXPECT_NE(nd, nullptr);
            return nd ? fn(nd) : int(QDialog::Rejected);
        }));
    }
    // The whole study as text: comparing it before and after an action shows a change in any
    // stored field, not just the ones a test thinks of.
    std::string json() const { return hzn::store::study_json(*ctl->study()); }

    // Members are destroyed in reverse order: the host goes before the controller it points to,
    // and the prompter goes last.
    ScriptedPrompter prompts;
    Ptr<Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    NodesView* page = nullptr;
};

TEST_F(Nodes, AddNodeProposesTheCountPlusOneAndCancelAddsNothing) {
    struct Case { std::vector<QString> numbers; QString proposed; };
    const std::vector<Case> cases = {
        {{}, "1"},
        {{"1", "2", "5"}, "4"},
        {{"1", "3"}, "3"},   // node 2 gone: 3 again, though a node 3 exists
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed.toStdString());
        // A fresh study, page and controller for each case; otherwise nodes and counts from the
        // previous case would spoil the size and structurals checks.
        SetUp();
        for (const auto& n : c.numbers) node(n);
        page->reload();
        QString seen_number, seen_name, seen_color, title;
        answer_form([&](NodeDialog* d) {
            seen_number = d->node->number;
            seen_name = d->node->name;
            seen_color = d->node->color;
            title = d->windowTitle();
            return int(QDialog::Rejected);
        });
        page->table->btn_add->click();
        EXPECT_EQ(seen_number, c.proposed);
        EXPECT_EQ(seen_name, "Node " + c.proposed);
        // Asked after the cancel, yet still the colour the form was given, because cancelling left
        // the study as it was.
        EXPECT_EQ(seen_color, dw::next_color(*study));
        EXPECT_EQ(title, "Add node");
        EXPECT_EQ(study->nodes.size(), c.numbers.size());
        EXPECT_EQ(ctl->structurals, 0);
    }
    // Accepted: the form's node joins the study, one structural step.
    answer_form([](NodeDialog* d) {
        d->node->name = "Reactor";
        return int(QDialog::Accepted);
    });
    // The fixture still holds the last case, nodes "1" and "3" with a new controller, hence three
    // nodes and one structural step below.
    page->table->add();
    ASSERT_EQ(study->nodes.size(), 3u);
    EXPECT_EQ(study->nodes.back()->name, "Reactor");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(page->table->table->rowCount(), 3);
}

TEST_F(Nodes, TheFormEditsACopyUntilOk) {
    auto n = node("7", 2);
    n->color = "";
    const auto d1 = drawing("P-101"), d2 = drawing("P-102", ""), d3 = drawing("P-103");
    // Out of register order, and with one id that no drawing has, so that the OK below must both
    // sort the list and drop "gone".
    n->drawing_ids = {d3->id, "gone", d1->id};
    page->reload();
    page->table->select(hzn::ui::widgets::AnyRecord(n));
    const auto before = json();

    // Cancel after edits: nothing changes and nothing is reported.
    answer_form([&](NodeDialog* d) {
        // Typing reaches the form's copy at once, as the next check shows; only the study's own
        // node has to wait for OK.
        d->form->findChildren<QLineEdit*>().value(1)->setText("Changed name");
        EXPECT_EQ(d->node->name, "Changed name");
        EXPECT_EQ(d->windowTitle(), "Node 7");
        return int(QDialog::Rejected);
    });
    page->edit_current();
    EXPECT_EQ(json(), before);
    EXPECT_EQ(ctl->touches + ctl->structurals, 0);

    // OK: the eleven fields copied; id and items kept; drawings in register order.
    const QString id = n->id;
    // Copies the list of shared pointers, so the later comparison demands the very same item
    // objects, not equal copies of them.
    const auto items = n->items;
    QStringList lines;
    answer_form([&](NodeDialog* d) {
        EXPECT_EQ(d->node->color, dw::PALETTE[0]);   // its palette colour, offered explicitly
        for (int i = 0; i < d->dwg->count(); ++i) lines << d->dwg->item(i)->text();
        // Row 1 is P-102, the one drawing not yet linked; with P-101 and P-103 already ticked, all
        // three end up on the node.
        d->dwg->item(1)->setCheckState(Qt::Checked);
        d->node->name = "Reactor feed";
        d->node->status = "Complete";
        // Damages the copy on purpose: neither the emptied items nor the changed id may reach the
        // study's node on OK.
        d->node->items.clear();
        d->node->id = "other";
        return int(QDialog::Accepted);
    });
    page->edit_current();
    EXPECT_EQ(lines, QStringList({"P-101  Title P-101  (Rev A)", "P-102  Title P-102  (Rev )",
                                  "P-103  Title P-103  (Rev A)"}));
    EXPECT_EQ(n->drawing_ids, QStringList({d1->id, d2->id, d3->id}));
    EXPECT_EQ(n->name, "Reactor feed");
    EXPECT_EQ(n->status, "Complete");
    // The node had no colour; the one the form offered is stored with the other fields, although
    // nobody picked it.
    EXPECT_EQ(n->color, dw::PALETTE[0]);
    EXPECT_EQ(n->id, id);
    EXPECT_EQ(n->items, items);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(host->nav_refreshes, 1);
    EXPECT_EQ(cell(0, "_dwg"), "P-101, P-102, P-103");
}

TEST_F(Nodes, FormColoursDrawingPlaceholderAndSize) {
    auto n = node("1");
    n->color = "red; background-image:url(x)";   // not a colour: counts as none
    NodeDialog d(page, ctl.get(), n, "Node 1");
    EXPECT_EQ(d.node->color, dw::PALETTE[0]);
    EXPECT_EQ(d.color_btn->text(), dw::PALETTE[0]);
    EXPECT_EQ(d.color_btn->styleSheet(), "background:" + dw::PALETTE[0] + "; color:white; font-weight:600;");
    ASSERT_EQ(d.dwg->count(), 1);
    EXPECT_EQ(d.dwg->item(0)->text(), "(no drawings yet: add them under Drawings & documents)");
    // The placeholder row must not be tickable, since it stands for no drawing; the result below
    // therefore has no drawing ids.
    EXPECT_FALSE(d.dwg->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(d.result_node()->drawing_ids.isEmpty());
    EXPECT_EQ(n->color, "red; background-image:url(x)");   // the study's node untouched

    // A cancelled colour dialog keeps the colour; a picked one is stored in lower case.
    prompts.answer(Answer::cancel());
    d._pick_color();
    EXPECT_EQ(d.node->color, dw::PALETTE[0]);
    prompts.answer(Answer::with_colour(QColor("#AB12CD")));
    d._pick_color();
    EXPECT_EQ(d.node->color, "#ab12cd");
    EXPECT_EQ(prompts.of_kind("colour").back().title, "Node colour");

    // 640 by 640, each side at most 0.85 of the available screen.
    const QRect avail = QApplication::primaryScreen()->availableGeometry();
    // The product is cut to a whole number: 1000 available pixels allow 850, so 640 stands, while
    // 700 allow only 595.
    EXPECT_EQ(d.width(), std::min(640, int(avail.width() * 0.85)));
    EXPECT_EQ(d.height(), std::min(640, int(avail.height() * 0.85)));
}

TEST_F(Nodes, ComputedColumnsAndStatusChoices) {
    auto a = node("1", 3);
    auto b = node("2");
    const auto p101 = drawing("P-101");
    // The second id matches no drawing and shows as "?", so a dangling link stays visible in the
    // cell instead of vanishing.
    a->drawing_ids = {p101->id, "left-the-register"};
    b->color = "#123456";
    page->reload();
    EXPECT_EQ(cell(0, "_dwg"), "P-101, ?");
    EXPECT_EQ(cell(1, "_dwg"), "");
    EXPECT_EQ(cell(0, "_n"), "3");   // items of every method
    EXPECT_EQ(page->table->table->columnCount(), 12);
    EXPECT_EQ(page->table->table->item(0, col("_color"))->background().color().name(), dw::PALETTE[0]);
    EXPECT_EQ(page->table->table->item(1, col("_color"))->background().color().name(), "#123456");
    QTableWidget* t = page->table->table;
    // No combo box exists until the cell is edited; editItem() opens one, which is then found
    // through the index.
    EXPECT_EQ(t->cellWidget(0, col("status")), nullptr);
    t->editItem(t->item(0, col("status")));
    auto* status = qobject_cast<QComboBox*>(t->indexWidget(t->model()->index(0, col("status"))));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isEditable());
}

// Status is a closed list: the three statuses and nothing else, in the
// register and in the form; a text from an older file is shown as it stands.
TEST_F(Nodes, StatusOffersOnlyTheNodeStatuses) {
    const QStringList statuses{"Not started", "In progress", "Complete"};
    auto items = [](QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
        return out;
    };
    auto fresh = node("1");
    fresh->status.clear();   // none chosen
    auto old = node("2");
    old->status = "On hold";
    auto done = node("3");
    done->status = "Complete";
    page->reload();
    // The cell's editor: one combo box, open while the cell is edited.
    auto status = [&](int row) {
        QTableWidget* t = page->table->table;
        t->setCurrentCell(row, col("status"));
        t->editItem(t->item(row, col("status")));
        return qobject_cast<QComboBox*>(t->indexWidget(t->model()->index(row, col("status"))));
    };
    QComboBox* box = status(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(items(box), statuses);
    // An empty status selects nothing and adds no blank entry; the list still has just the three
    // statuses.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->currentText(), "");
    box = status(1);
    ASSERT_TRUE(box);
    // The old text comes first, as a fourth entry, so opening the editor does not silently replace
    // it with a valid status.
    EXPECT_EQ(items(box), QStringList{"On hold"} + statuses);
    EXPECT_EQ(box->currentText(), "On hold");
    box = status(2);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentText(), "Complete");
    box = status(0);
    ASSERT_TRUE(box);
    box->showPopup();   // refilled as it opens: still no blank
    EXPECT_EQ(items(box), statuses);
    box->hidePopup();
    // Index 1 of the three statuses is "In progress"; the choice reaches the node at once, without
    // leaving the cell.
    box->setCurrentIndex(1);
    EXPECT_EQ(fresh->status, "In progress");
    EXPECT_EQ(old->status, "On hold");

    // The node form.
    page->table->table->selectRow(0);
    QStringList offered;
    answer_form([&](NodeDialog* d) {
        // Gathers the entries of every combo box in the form, so equality with the three statuses
        // also proves that there is no other filled one.
        for (auto* cb : d->form->findChildren<QComboBox*>()) offered << items(cb);
        return int(QDialog::Rejected);
    });
    page->edit_current();
    EXPECT_EQ(offered, statuses);
}

TEST_F(Nodes, DeletingAsksOnlyForANodeWithItemsAndNoKeepsIt) {
    auto empty = node("1");
    auto full = node("7", 4);
    page->reload();
    page->table->table->selectRow(1);
    const auto before = json();

    prompts.answer(Answer::no());
    page->table->btn_del->click();
    ASSERT_EQ(prompts.of_kind("question").size(), 1u);
    EXPECT_EQ(prompts.of_kind("question")[0].title, "Delete node");
    EXPECT_EQ(prompts.of_kind("question")[0].text,
              "Node 7 has 4 worksheet items. Delete it and everything recorded under it? (Undo is available.)");
    EXPECT_EQ(json(), before);
    EXPECT_EQ(ctl->structurals, 0);
    EXPECT_EQ(host->nav_refreshes, 0);

    prompts.answer(Answer::yes());
    // Works without selecting again, because answering No left row 1 selected.
    page->table->btn_del->click();
    ASSERT_EQ(study->nodes.size(), 1u);
    EXPECT_EQ(ctl->structurals, 1);

    page->table->table->selectRow(0);
    page->table->btn_del->click();   // no items: no question
    EXPECT_TRUE(study->nodes.empty());
    // Still the No and the Yes from above: the empty node added no third question.
    EXPECT_EQ(prompts.of_kind("question").size(), 2u);
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_EQ(page->table->table->rowCount(), 0);
}

TEST_F(Nodes, DoubleClicksOpenTheFormOrTheColourDialog) {
    node("1");
    page->reload();
    page->table->table->selectRow(0);
    struct Case { const char* key; const char* opens; };
    const Case cases[] = {{"number", "dialog"}, {"_dwg", "dialog"}, {"_n", "dialog"}, {"_color", "colour"},
                          {"name", ""}, {"status", ""}, {"comments", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Drops what the previous case showed, so that the count below belongs to this column
        // alone.
        prompts.clear();
        if (QString(c.opens) == "dialog") answer_form([](NodeDialog*) { return int(QDialog::Rejected); });
        if (QString(c.opens) == "colour") prompts.answer(Answer::cancel());
        page->_dbl(0, col(c.key));
        // An empty "opens" means that the double-click must show no dialog at all.
        ASSERT_EQ(prompts.shown.size(), QString(c.opens).isEmpty() ? 0u : 1u);
        if (!prompts.shown.empty()) {
            EXPECT_EQ(prompts.shown[0].kind, c.opens);
        }
    }
    EXPECT_EQ(ctl->touches + ctl->structurals, 0);
}

TEST_F(Nodes, PickColourTakesOnlyHexColours) {
    auto n = node("3");
    page->reload();
    page->table->table->selectRow(0);
    // A text that is not a hex colour is ignored: the colour stays empty and no touch is reported.
    page->pick_color(QString("url(evil)"));
    EXPECT_EQ(n->color, "");
    EXPECT_EQ(ctl->touches, 0);
    page->pick_color(QString("#00ff00"));
    EXPECT_EQ(n->color, "#00ff00");
    EXPECT_EQ(ctl->touches, 1);
    prompts.answer(Answer::with_colour(QColor("#0000FF")));
    // Without an argument the colour comes from the dialog, whose answer was queued just before.
    page->pick_color();
    EXPECT_EQ(n->color, "#0000ff");
    EXPECT_EQ(prompts.of_kind("colour").back().title, "Colour of node 3");
}

TEST_F(Nodes, ButtonsSelectionAndMarkup) {
    auto a = node("1");
    auto b = node("2");
    const auto d1 = drawing("P-1"), d2 = drawing("P-2");
    b->drawing_ids = {d2->id};
    page->reload();

    // The four buttons stand before the row's last entry, in order.
    QStringList labels;
    // Entries of the row that are not push buttons, such as a stretch, cast to null and are
    // skipped. The check then leaves out the first two buttons. The doubled ampersand is Qt's way
    // to show a single one instead of marking a shortcut key.
    for (int i = 0; i < page->table->bar->count(); ++i)
        if (auto* w = qobject_cast<QPushButton*>(page->table->bar->itemAt(i)->widget())) labels << w->text();
    EXPECT_EQ(labels.mid(2), QStringList({"Edit…", "Colour…", "Mark up on P&&IDs", "Open worksheet  →"}));
    EXPECT_FALSE(page->table->bar->itemAt(page->table->bar->count() - 1)->widget());
    EXPECT_EQ(page->findChildren<QPushButton*>("primary").size(), 1);

    // select() of a node not in the list changes nothing.
    page->select(b);
    EXPECT_EQ(page->table->table->currentRow(), 1);
    page->select(std::make_shared<Node>());
    EXPECT_EQ(page->table->table->currentRow(), 1);

    // A stand-in markup page: what the page is asked through its interface.
    struct FakeMarkup : QWidget, hzn::ui::MarkupCommands {
        void settle_drafts() override {}
        QStringList save_changed() override { return {}; }
        QComboBox* drawing_picker() const override { return nullptr; }
        // Records each call, so the test can check both the node passed and the trail flag.
        void enter_node(const Ptr<Node>& n, bool trail) override { entered.emplace_back(n, trail); }
        std::vector<std::pair<Ptr<Node>, bool>> entered;
    };
    auto* markup = new FakeMarkup;
    host->add_page("markup", markup);
    page->_markup();
    EXPECT_EQ(host->went.last(), "markup");
    ASSERT_EQ(markup->entered.size(), 1u);
    EXPECT_EQ(markup->entered[0].first, b);
    EXPECT_FALSE(markup->entered[0].second) << "no trail from the register";
    // With no current row the button only switches page.
    page->table->table->setCurrentCell(-1, -1);
    // Forgets the first jump, so the next check sees only the one made without a current row.
    host->went.clear();
    page->_markup();
    EXPECT_EQ(host->went, QStringList{"markup"});
    EXPECT_EQ(markup->entered.size(), 1u);
    // The current row was cleared above, and _open() needs one to know which node to open.
    page->select(b);

    page->_open();
    ASSERT_EQ(host->opened_nodes.size(), 1u);
    EXPECT_EQ(host->opened_nodes[0], b);
    EXPECT_TRUE(page->select_id(a->id));
    EXPECT_EQ(page->table->table->currentRow(), 0);
}

}  // namespace
