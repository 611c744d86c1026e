// The enablement pass: enabled states, check marks and the add_item label
// from the page, the selection, the clipboards and the undo state.
#include "fixture.h"

#include <gtest/gtest.h>

using namespace cmdtest;

namespace {

// These commands depend on the page, the selection or the clipboards. add_item and insert_rows are
// left out because they follow the nodes of the study; the test adds them when it compares.
const QStringList SELECTION_RULED = {"cut", "copy", "delete", "move_up", "move_down", "add_cause", "add_consequence",
                                     "duplicate", "add_safeguard", "typical_ipl", "add_rec", "toggle_loc",
                                     "lopa_row", "copy_recs", "copy_sg", "paste_recs", "paste_sg", "no_cause",
                                     "paste", "send_lopa", "wrap", "zoom_in", "zoom_out", "zoom_reset",
                                     "clear_find", "spell"};

// The result keeps the order of `keys`. Every key has to name a built command, since the action is
// used without a null check.
QStringList enabled_of(const Env& e, const QStringList& keys) {
    QStringList on;
    for (const QString& k : keys)
        if (e.act(k)->isEnabled()) on << k;
    return on;
}

}  // namespace

TEST(Enablement, OneTableOfPageSelectionClipboardsAndNodes) {
    struct Case {
        const char* name;
        const char* page;
        std::optional<QString> kind;
        bool consequences;   // the selection holds consequence rows
        bool recs_clip;
        bool sg_clip;
        bool pasteable;
        bool nodes;
        QStringList enabled;   // of SELECTION_RULED + add_item, insert_rows
    };
    // Enabled whenever the worksheet is shown, even with no cell selected and no node in the
    // study.
    const QStringList sheet_view = {"wrap", "zoom_in", "zoom_out", "zoom_reset", "clear_find", "spell"};
    // Enabled by a selected cell of whatever kind. What depends on the kind or on the selected
    // rows is added in the single cases below.
    const QStringList any_sel = {"cut", "copy", "delete", "move_up", "move_down", "add_cause", "duplicate", "send_lopa"};
    const QStringList nodes = {"add_item", "insert_rows"};
    // Neighbouring rows differ in few inputs, so a failure points at one rule. The two item rows
    // differ in the consequence rows alone, which shows that copy_recs and copy_sg follow the
    // selected rows and not the kind of cell. The first row has every input set but shows another
    // page, and just the two node commands remain.
    const Case cases[] = {
        {"another page, everything at hand", "matrix", "consequence", true, true, true, true, true, nodes},
        {"worksheet, no cell", "worksheet", std::nullopt, false, false, false, false, true, nodes + sheet_view},
        {"worksheet, no nodes", "worksheet", std::nullopt, false, false, false, false, false, sheet_view},
        {"item cell", "worksheet", "item", false, false, false, false, true,
         nodes + any_sel + QStringList{"no_cause"} + sheet_view},
        {"item cell over consequence rows", "worksheet", "item", true, false, false, false, true,
         nodes + any_sel + QStringList{"copy_recs", "copy_sg", "no_cause"} + sheet_view},
        {"cause cell", "worksheet", "cause", true, false, false, false, true,
         nodes + any_sel + QStringList{"add_consequence", "copy_recs", "copy_sg"} + sheet_view},
        {"consequence, empty clipboards", "worksheet", "consequence", true, false, false, false, true,
         nodes + any_sel +
             QStringList{"add_consequence", "add_safeguard", "typical_ipl", "add_rec", "toggle_loc", "lopa_row",
                         "copy_recs", "copy_sg"} +
             sheet_view},
        {"consequence, both clipboards, rows to paste", "worksheet", "consequence", true, true, true, true, true,
         nodes + any_sel +
             QStringList{"add_consequence", "add_safeguard", "typical_ipl", "add_rec", "toggle_loc", "lopa_row",
                         "copy_recs", "copy_sg", "paste_recs", "paste_sg", "paste"} +
             sheet_view},
    };
    for (const auto& c : cases) {
        // A fresh Env for each row keeps clipboards, counters and enabled states from leaking into
        // the next one.
        Env e(c.nodes);
        e.host.go(c.page);
        e.ws->kind = c.kind;
        if (c.consequences) e.ws->selected = {std::make_shared<Consequence>()};
        if (c.recs_clip) e.host.rec_clipboard = QStringList{"r1"};
        // One empty object is enough: the rule looks at whether the clipboard holds something, not
        // at what it holds.
        if (c.sg_clip) e.host.sg_clipboard = json::array({json::object()});
        e.ws->pasteable = c.pasteable;
        e.c->update_actions();
        QStringList want = c.enabled;
        QStringList got = enabled_of(e, nodes + SELECTION_RULED);
        // The expected list is joined from groups and the actual one follows the key list, so both
        // are sorted and the order does not count.
        want.sort();
        got.sort();
        EXPECT_EQ(got, want) << c.name;
        // The page is asked only what a rule needs.
        if (QString(c.page) != "worksheet") {
            // The counters run from the building of the commands, so zero means that the page was
            // not asked at any point, not just in the last pass.
            EXPECT_EQ(e.ws->kind_asks, 0) << c.name;
            EXPECT_EQ(e.ws->paste_asks, 0) << c.name;
        }
        if (!c.kind) {
            // Without a selected cell there is nothing to find out about its rows, which would be
            // wasted work on a large study.
            EXPECT_EQ(e.ws->selected_asks, 0) << c.name;
        }
        // Commands outside the table are left alone.
        EXPECT_TRUE(e.act("save")->isEnabled()) << c.name;
        EXPECT_TRUE(e.act("lopa_new")->isEnabled()) << c.name;
    }
}

TEST(Enablement, UndoFollowsTheControllerAndADraftOnAWritableStudy) {
    struct Case {
        const char* name;
        bool steps;
        bool draft;
        bool read_only;
        bool undo;
        bool redo;
    };
    // A draft enables Undo with no step behind it, and a read-only study disables it again. Redo
    // stays off in all four rows, because nothing has been undone yet.
    const Case cases[] = {
        {"nothing", false, false, false, false, false},
        {"a step to undo", true, false, false, true, false},
        {"a draft", false, true, false, true, false},
        {"a draft on a read-only study", false, true, true, false, false},
    };
    for (const auto& c : cases) {
        Env e;
        if (c.steps) {
            // The title is changed before touch() so that there is a difference to undo.
            e.study->info->title = "x";
            e.ctl.touch();
        }
        e.markup->draft = c.draft;
        e.ctl.set_read_only(c.read_only);
        e.c->update_actions();
        EXPECT_EQ(e.act("undo")->isEnabled(), c.undo) << c.name;
        EXPECT_EQ(e.act("redo")->isEnabled(), c.redo) << c.name;
    }
    // Redo after an undo.
    Env e;
    // One change and one undo leave nothing to undo and one step to redo.
    e.study->info->title = "x";
    e.ctl.touch();
    e.ctl.undo();
    e.c->update_actions();
    EXPECT_TRUE(e.act("redo")->isEnabled());
    // A change of the draft recomputes at once.
    e.markup->draft = true;
    // The controller has no step left to undo, so the draft alone can enable the command. The
    // action is then disabled by hand, and it has to come back through the canvas hook, without a
    // call of update_actions() and without running the event loop.
    e.ctl.undo();
    e.act("undo")->setEnabled(false);
    e.markup->canvas_.changed();
    EXPECT_TRUE(e.act("undo")->isEnabled());
}

TEST(Enablement, MethodLabelAndCheckMarksWithoutRunningHandlers) {
    const std::vector<std::tuple<QString, QString, QString>> methods = {
        {"hazop", "Deviation", "method_hazop"}, {"whatif", "What-If", "method_whatif"}, {"hazid", "Hazard", "method_hazid"}};
    for (const auto& [m, label, key] : methods) {
        Env e;
        // The pass runs while another page is shown. If setting a check mark ran the command's
        // handler, the tab call or the change of page would give it away below.
        e.host.go("matrix");
        e.ws->method = m;
        e.c->update_actions();
        EXPECT_EQ(e.act("add_item")->text(), label);
        for (const char* k : {"method_hazop", "method_whatif", "method_hazid"})
            EXPECT_EQ(e.act(k)->isChecked(), key == k) << k;
        // The list is also free of a set_grid call, because the fake starts with its grid shown
        // and a study without the setting wants it shown.
        EXPECT_TRUE(e.calls.list.isEmpty());   // no tab change
        EXPECT_EQ(e.current(), "matrix");
        // A second pass with nothing changed toggles nothing.
        int toggles = 0;
        for (const char* k : {"method_hazop", "method_whatif", "method_hazid", "grid"})
            QObject::connect(e.act(k), &QAction::toggled, [&](bool) { ++toggles; });
        // The first pass has already set the marks, and setting a QAction to the state it has
        // emits no signal, so the count stays at 0.
        e.c->update_actions();
        EXPECT_EQ(toggles, 0);
        // The group stays exclusive afterwards.
        e.act("method_hazop")->trigger();
        // For "hazop" the triggered action was checked already, and an exclusive group does not
        // let it be unchecked that way, so the sum is 1 for all three methods.
        int checked = 0;
        for (const char* k : {"method_hazop", "method_whatif", "method_hazid"}) checked += e.act(k)->isChecked();
        EXPECT_EQ(checked, 1);
    }
}

TEST(Enablement, GridlinesFollowTheStudySetting) {
    struct Case {
        const char* name;
        json setting;   // null: no key
        bool want;
    };
    const Case cases[] = {{"missing", nullptr, true}, {"true", true, true}, {"false", false, false}};
    for (const auto& c : cases) {
        Env e;
        // A null setting is not written, which leaves the key out altogether.
        if (!c.setting.is_null()) e.study->config->sheet["grid"] = c.setting;
        // The grid starts in the opposite state, so the pass has something to correct. With the
        // setting false it starts shown, and the pass has to send exactly one "set_grid off".
        e.ws->grid_shown = !c.want;
        e.c->update_actions();
        EXPECT_EQ(e.ws->grid_shown, c.want) << c.name;
        EXPECT_EQ(e.act("grid")->isChecked(), c.want) << c.name;
        EXPECT_EQ(e.ctl.touches, 0) << c.name;   // the pass never writes the setting
        EXPECT_EQ(e.calls.list, QStringList({QString("set_grid ") + (c.want ? "on" : "off")})) << c.name;
    }
}
