#pragma once
// The assembled window for the walk and the faults: the real main window with
// its controller, the command centre and every page the program registers,
// shown on the offscreen screen at 1400 × 860, answered by a scripted prompter.
#include "app_window/driver.h"
#include "exports_table.h"
#include "pages_table.h"
#include "hzn/study.h"
#include "hzn/ui/action_board.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/config_panes.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/markup.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/nodes.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/risk_charts.h"
#include "hzn/ui/safeguard_panel.h"
#include "hzn/ui/setup_panes.h"
#include "hzn/ui/theme.h"
#include "hzn/ui/worksheet.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QStandardPaths>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace hzn::walk {

using testing::Answer;
using ui::main_window::MainWindow;

// What app/main.cpp registers, once for the program.
inline void register_like_the_program() {
    static bool done = false;
    if (done) return;
    done = true;
    QStandardPaths::setTestModeEnabled(true);   // settings and data of the test user only
    zirv::register_exports();
    zirv::register_pages();
    ui::theme::apply(*qApp);
    ui::commands::register_commands();
}

class Window : public ::testing::Test {
protected:
    QTemporaryDir dir;
    testing::ScriptedPrompter prompts;
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prompts.strict = false;
        register_like_the_program();
        open_window();
    }
    void TearDown() override {
        close_window();
        ui::markup::wait_for_workers(3000);
    }

    void open_window() {
        w = std::make_unique<MainWindow>();
        w->resize(1400, 860);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        settle();
    }
    // Puts the window away (hidden and deleted: no unsaved-changes question).
    void close_window() {
        if (!w) return;
        w->hide();
        w.reset();
        settle();
    }

    ui::controller::StudyController* ctl() const { return w->controller(); }
    model::Ptr<model::Study> study() const { return ctl()->study(); }
    QString log() const { return prompts.log(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QWidget* page(const QString& key) const { return w->page(key); }
    QStringList shown() const { return visible_texts(w.get()); }
    // The message the status bar still shows.
    QString status_left() const { return w->statusBar()->currentMessage(); }

    // ------------------------------------------------------------ steps

    // File > New.
    void new_study() {
        ASSERT_TRUE(trigger(*w, "new"));
        ASSERT_EQ(study()->nodes.size(), 0u);
    }

    // Study basis: the title typed into its field, the type picked in its list.
    void basis(const QString& title) {
        ASSERT_TRUE(trigger(*w, "basis"));
        ASSERT_EQ(w->current_key(), "basis");
        QWidget* f = field_of(page("basis"), "Study title");
        ASSERT_TRUE(f) << shown().join(" | ").toStdString();
        click(f);
        ASSERT_EQ(focus(), f);
        type(title);
        key(Qt::Key_Tab);
        ASSERT_EQ(study()->info->title, title);
    }

    // Team & sessions: one member by name, one session with its date.
    void team(const QString& name, const QString& date) {
        ASSERT_TRUE(trigger(*w, "add_member"));
        ASSERT_EQ(w->current_key(), "team");
        type(name);
        key(Qt::Key_Return);
        ASSERT_FALSE(study()->team.empty());
        ASSERT_EQ(study()->team.back()->name, name) << "typing after Add member goes to the new member's name";
        ASSERT_TRUE(trigger(*w, "add_session"));
        type(date);
        key(Qt::Key_Return);
        ASSERT_FALSE(study()->sessions.empty());
        ASSERT_EQ(study()->sessions.back()->date, date);
    }

    // Nodes > Add node…, the form answered: its name typed, OK.
    void add_node(const QString& name) {
        const size_t before = study()->nodes.size();
        prompts.answer(Answer::with_dialog([name](QDialog* d) {
            auto lines = d->findChildren<QLineEdit*>();
            if (lines.size() < 2) return int(QDialog::Rejected);
            QLineEdit* e = lines.value(1);   // number, then name
            e->selectAll();
            QTest::keyClicks(e, name);
            return int(QDialog::Accepted);
        }));
        ASSERT_TRUE(trigger(*w, "add_node"));
        ASSERT_EQ(study()->nodes.size(), before + 1) << log().toStdString();
        ASSERT_EQ(study()->nodes.back()->name, name);
    }

    // File > Save (Save as… for a study never saved) to `file`.
    void save_to(const QString& file) {
        if (ctl()->path().isEmpty()) prompts.answer(Answer::file(file));
        ASSERT_TRUE(trigger(*w, "save"));
        ASSERT_EQ(ctl()->path(), file) << log().toStdString();
        ASSERT_FALSE(ctl()->modified());
    }

    // File > Open… `file`.
    void open_file(const QString& file) {
        prompts.answer(Answer::file(file));
        ASSERT_TRUE(trigger(*w, "open"));
        ASSERT_EQ(QFileInfo(ctl()->path()).absoluteFilePath(), QFileInfo(file).absoluteFilePath()) << log().toStdString();
    }

    // ------------------------------------------------------------ the worksheet grid

    ui::worksheet::WorksheetView* sheet_page() const {
        return dynamic_cast<ui::worksheet::WorksheetView*>(page("worksheet"));
    }
    QTableWidget* sheet() const { return page("worksheet")->findChild<QTableWidget*>("sheet"); }
    // The grid column of a worksheet column key (the n-th "Severity" is a key of its own).
    int column(const QString& key) const {
        auto c = sheet_page()->col_of(key);
        return c ? *c : -1;
    }
    // A click on the cell, scrolled into view first as the user scrolls.
    void click_cell(int row, int col) {
        QTableWidget* t = sheet();
        const QModelIndex idx = t->model()->index(row, col);
        t->scrollTo(idx);
        settle();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualRect(idx).center());
        settle();
    }
    // Clicks the cell of the column key on that row, types and presses Return.
    void enter(int row, const QString& key, const QString& text) {
        const int col = column(key);
        ASSERT_GE(col, 0) << key.toStdString();
        click_cell(row, col);
        type(text);
        walk::key(Qt::Key_Return);
    }
    // The text the grid shows in the cell.
    QString cell(int row, const QString& key) const {
        const int col = column(key);
        auto* it = col >= 0 ? sheet()->item(row, col) : nullptr;
        return it ? it->text() : QString();
    }
    // Home > Deviation with the first deviation of the list ticked, OK.
    void add_deviation() {
        prompts.answer(Answer::with_dialog([](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            if (!list || list->count() == 0) return int(QDialog::Rejected);
            list->item(0)->setCheckState(Qt::Checked);
            return int(QDialog::Accepted);
        }));
        ASSERT_TRUE(click_ribbon(*w, "add_item")) << "Home > Deviation";
    }

    // The facilitator's first rows: two nodes, a deviation on the first with
    // its cause, consequence, unmitigated ranking, safeguard and recommendation.
    void hazop_rows() {
        ASSERT_NO_FATAL_FAILURE(new_study());
        ASSERT_NO_FATAL_FAILURE(add_node("Feed drum"));
        ASSERT_NO_FATAL_FAILURE(add_node("Reactor"));
        ASSERT_NO_FATAL_FAILURE(team("Ann Lee", "2026-01-12"));
        ASSERT_TRUE(trigger(*w, "worksheet"));
        ASSERT_EQ(w->current_key(), "worksheet");
        ASSERT_NO_FATAL_FAILURE(add_deviation());
        ASSERT_EQ(study()->nodes[0]->items.size(), 1u) << log().toStdString();
        row = sheet()->currentRow();
        ASSERT_GE(row, 0);
        ASSERT_NO_FATAL_FAILURE(enter(row, "cause", "Level control valve fails open"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "consequence", "Drum overfills to the flare"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "severity", "4"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "likelihood", "3"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "safeguards", "High level alarm LAH-101"));
        ASSERT_NO_FATAL_FAILURE(enter(row, "recommendations", "Add an independent high-high level trip"));
    }
    model::Ptr<model::Consequence> first_consequence() const {
        auto& items = study()->nodes.at(0)->items;
        if (items.empty() || items[0]->causes.empty() || items[0]->causes[0]->consequences.empty()) return nullptr;
        return items[0]->causes[0]->consequences[0];
    }
    int row = -1;

    // ------------------------------------------------------------ the LOPA grid

    QTreeWidget* lopa_tree() const { return page("lopa")->findChild<QTreeWidget*>(); }
    QStringList lopa_headings() const {
        QStringList out;
        if (QTreeWidget* t = lopa_tree())
            for (int c = 0; c < t->columnCount(); ++c) out << t->headerItem()->text(c);
        return out;
    }
    int lopa_column(const QString& heading) const { return lopa_headings().indexOf(heading); }
    // The scenario row whose texts hold `part`.
    QTreeWidgetItem* lopa_row(const QString& part) const {
        QTreeWidget* t = lopa_tree();
        for (QTreeWidgetItemIterator it(t); t && *it; ++it)
            for (int c = 0; c < t->columnCount(); ++c)
                if ((*it)->text(c).contains(part)) return *it;
        return nullptr;
    }
    // A click on the cell, scrolled into view first as the user scrolls.
    void click_lopa(QTreeWidgetItem* item, int col) {
        QTreeWidget* t = lopa_tree();
        t->scrollToItem(item);
        auto* hb = t->horizontalScrollBar();
        const int x0 = t->header()->sectionPosition(col);
        if (x0 < hb->value() || x0 + t->header()->sectionSize(col) > hb->value() + t->viewport()->width())
            hb->setValue(x0);
        settle();
        const QRect r = t->visualItemRect(item);
        const int x = t->header()->sectionViewportPosition(col) + t->header()->sectionSize(col) / 2;
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, r.center().y()));
        settle();
    }
    // Sends the first consequence to LOPA from the worksheet (Yes: open it).
    void send_to_lopa() {
        click_cell(row, column("consequence"));
        prompts.answer(Answer::yes());
        ASSERT_TRUE(trigger(*w, "send_lopa")) << "Send to LOPA is enabled on a consequence";
        ASSERT_EQ(study()->lopa.size(), 1u) << log().toStdString();
        ASSERT_EQ(w->current_key(), "lopa");
    }

    // ------------------------------------------------------------ actions and the exchange folder

    // The visible table under root that has a column headed `heading`.
    static QTableWidget* table_with(QWidget* root, const QString& heading) {
        for (auto* t : root->findChildren<QTableWidget*>())
            if (t->isVisible())
                for (int c = 0; c < t->columnCount(); ++c)
                    if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == heading) return t;
        return nullptr;
    }
    static int heading_col(QTableWidget* t, const QString& heading) {
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == heading) return c;
        return -1;
    }
    // Clicks the table's cell, types and presses Return.
    static void type_in(QTableWidget* t, int row, const QString& heading, const QString& text) {
        const int col = heading_col(t, heading);
        ASSERT_GE(col, 0) << heading.toStdString();
        const QModelIndex idx = t->model()->index(row, col);
        t->scrollTo(idx);
        settle();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualRect(idx).center());
        settle();
        type(text);
        key(Qt::Key_Return);
    }
    // A button of a scripted dialog, pressed.
    static bool press(QDialog* d, const QString& text) {
        for (auto* b : d->findChildren<QAbstractButton*>())
            if (b->text().remove('&') == text) {
                b->click();
                return true;
            }
        return false;
    }

    // The first action gets its owner, e-mail and due date in the register,
    // the exchange folder is set up under Workflow…, and Issue actions… issues it.
    // Workflow…: the folder "exchange" chosen with Browse… and laid out; returns it.
    QString choose_exchange_folder() {
        const QString folder = path("exchange");
        EXPECT_TRUE(QDir().mkpath(folder));
        prompts.answer(Answer::with_dialog([](QDialog* d) {
            EXPECT_TRUE(press(d, "Browse…"));
            EXPECT_TRUE(press(d, "Create folder layout"));
            return int(QDialog::Rejected);
        }));
        prompts.answer(Answer::file(folder));
        EXPECT_TRUE(trigger(*w, "workflow"));
        EXPECT_EQ(study()->workflow->exchange_folder, folder) << log().toStdString();
        return folder;
    }

    QString issue_first_action() {
        EXPECT_TRUE(trigger(*w, "recs"));
        QTableWidget* t = table_with(page("recs"), "Owner e-mail");
        EXPECT_TRUE(t);
        if (!t) return QString();
        type_in(t, 0, "Owner", "Ann Lee");
        type_in(t, 0, "Owner e-mail", "ann.lee@site.example");
        type_in(t, 0, "Due", "2026-06-30");
        const QString folder = choose_exchange_folder();
        prompts.answer(Answer::with_dialog([](QDialog* d) {
            EXPECT_TRUE(press(d, "Issue"));
            return d->result();
        }));
        EXPECT_TRUE(trigger(*w, "issue_actions"));
        return folder;
    }

    // One exchange message as a flow writes it into inbox/.
    void drop_reply(const QString& folder, const QString& name, const QString& type, const json& payload,
                    const QString& id) {
        json m = json::object();
        m["schema"] = "zirv.exchange/1";
        m["id"] = id.toStdString();
        m["type"] = type.toStdString();
        m["study_id"] = study()->id.toStdString();
        m["study"] = study()->info->title.toStdString();
        m["sent_at"] = "2026-02-01T10:00:00Z";
        m["sender"] = "flow@site.example";
        m["payload"] = payload;
        QDir().mkpath(folder + "/inbox");
        QFile f(folder + "/inbox/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(m.dump()));
    }
    static QStringList files_in(const QString& dir) {
        return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The first action of hazop_rows() issued to a new exchange folder, and
    // the owner's acceptance ("reply.json") applied by Sync, the study not
    // saved yet; `folder` is the exchange folder.
    void accepted_by_sync(QString& folder) {
        ASSERT_NO_FATAL_FAILURE(hazop_rows());
        folder = issue_first_action();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        auto rec = study()->recommendations[0];
        ASSERT_EQ(rec->stage, "Issued") << log().toStdString();
        ASSERT_NO_FATAL_FAILURE(drop_reply(folder, "reply.json", "action.accepted",
                                           json{{"ref", rec->ref.toStdString()}, {"by", "owner"}}, "reply-1"));
        ASSERT_TRUE(trigger(*w, "sync_pa"));
        ASSERT_EQ(rec->stage, "Accepted") << log().toStdString();
    }

    // One export command answered with the file to write.
    void export_to(const QString& key, const QString& file) {
        prompts.answer(Answer::file(file));
        ASSERT_TRUE(trigger(*w, key)) << key.toStdString();
        ASSERT_TRUE(QFileInfo(file).exists()) << key.toStdString() << ": " << log().toStdString();
        ASSERT_GT(QFileInfo(file).size(), 0) << key.toStdString();
    }
};

// The window's prompter for a while: records as the window's own does, and
// notes for each warning whether a progress dialog of the window was still
// open when it came.
class WarningsWatched : public testing::ScriptedPrompter {
public:
    explicit WarningsWatched(QWidget* window) : window_(window) { strict = false; }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        under_progress.push_back(window_->findChild<QProgressDialog*>() != nullptr);
        ScriptedPrompter::warning(parent, title, text);
    }
    std::vector<bool> under_progress;   // one per warning, in order

private:
    QWidget* window_;
};

}  // namespace hzn::walk
