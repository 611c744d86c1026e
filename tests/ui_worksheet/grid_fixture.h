/*
 * Builds small study trees from bare counts and shows them in a worksheet page that tests drive
 * directly. The two builder functions fill a study, open() wraps it in a controller, a host and a
 * page in that order, and the short readers then look at the page's rows and current cell.
 * command_table() needs open() first, since its actions belong to the host and act on the page.
 */
#pragma once
// A worksheet page in the fake host over a small study made to measure.
#include "hzn/columns.h"
#include "hzn/model.h"
#include "hzn/study.h"
#include "hzn/ui/worksheet.h"
#include "support/fake_host.h"

#include <QAction>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <vector>

namespace wsgrid {

using namespace hzn::model;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::ui::worksheet::WorksheetView;

// An item of `method` with one cause per entry of `cons`, each with that
// many consequences; texts "<text>", "<text> c1", "<text> c1 q1", ...
inline Ptr<Item> add_item(Node& node, const QString& method, const QString& text, std::initializer_list<int> cons) {
    auto it = std::make_shared<Item>();
    it->method = method;
    it->text = text;
    int ci = 0;
    // The list {2, 0} on "Alpha" gives "Alpha c1" with "Alpha c1 q1" and "Alpha c1 q2", then
    // "Alpha c2" with no consequences; an empty list gives an item without causes.
    for (int n : cons) {
        auto c = std::make_shared<Cause>();
        c->text = text + QStringLiteral(" c%1").arg(++ci);
        for (int k = 0; k < n; ++k) {
            auto q = std::make_shared<Consequence>();
            q->text = c->text + QStringLiteral(" q%1").arg(k + 1);
            c->consequences.push_back(q);
        }
        it->causes.push_back(c);
    }
    node.items.push_back(it);
    return it;
}

inline Ptr<Node> add_node(Study& s, const QString& name, const QString& number = QString()) {
    auto n = std::make_shared<Node>();
    n->name = name;
    n->number = number;
    s.nodes.push_back(n);
    return n;
}

// A command centre that counts its calls.
struct CountingCommands : hzn::ui::host::CommandCentre {
    int calls = 0;
    void update_actions() override { ++calls; }
};

class Grid : public ::testing::Test {
protected:
    // The study stays shared with the caller, so records a test kept hold of can be compared after
    // the page has edited them.
    void open(Ptr<Study> s) {
        study = std::move(s);
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        page = new WorksheetView(ctl.get(), host.get());
        host->add_page(QStringLiteral("worksheet"), page);
        page->reload();
    }
    // The test command table: "panel", "wrap", the zoom keys and "park",
    // wired as the command centre wires them.
    void command_table() {
        auto* panel = new QAction(QStringLiteral("Row details"), host.get());
        panel->setCheckable(true);
        // toggled fires only when the checked state changes, so panel_calls counts changes:
        // setting an already checked action to checked adds nothing.
        QObject::connect(panel, &QAction::toggled, page, [this](bool on) { ++panel_calls; page->set_panel(on); });
        host->acts.insert(QStringLiteral("panel"), panel);
        auto* wrap = new QAction(QStringLiteral("Wrap text"), host.get());
        wrap->setCheckable(true);
        QObject::connect(wrap, &QAction::toggled, page, [this](bool on) { page->set_wrap(on); });
        host->acts.insert(QStringLiteral("wrap"), wrap);
        const std::pair<const char*, int> zooms[] = {{"zoom_in", 1}, {"zoom_out", -1}, {"zoom_reset", 0}};
        for (auto [key, step] : zooms) {
            auto* a = new QAction(QString::fromLatin1(key), host.get());
            // The init-capture copies step, because a structured binding cannot be captured by
            // plain name before C++20.
            QObject::connect(a, &QAction::triggered, page, [this, step = step] { page->zoom(step); });
            host->acts.insert(QString::fromLatin1(key), a);
        }
        auto* park = new QAction(QStringLiteral("Park cell…"), host.get());
        QObject::connect(park, &QAction::triggered, page, [this] { page->park_cell(); });
        host->acts.insert(QStringLiteral("park"), park);
        auto cc = std::make_unique<CountingCommands>();
        // The bare pointer is taken before the move, which leaves cc null; it is valid only while
        // the host keeps this object.
        commands = cc.get();
        host->commands = std::move(cc);
    }
    QTableWidget* sheet() const { return page->sheet; }
    // An unknown key gives -1, which makes an invalid model index rather than pointing at some
    // other column.
    int col(const char* key) const { return page->col_of(QString::fromLatin1(key)).value_or(-1); }
    QString numbers() const {
        QStringList out;
        for (const auto& x : page->_rows) out << x.number;
        return out.join(' ');
    }
    QString current_id() const { return page->_selected().first; }
    QString current_key() const {
        auto c = page->_cell();
        return c ? c.col->key : QString();
    }

    // Members are destroyed in reverse order, so the host goes before the controller it points to.
    Ptr<Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    WorksheetView* page = nullptr;
    CountingCommands* commands = nullptr;
    int panel_calls = 0;
};

}  // namespace wsgrid
