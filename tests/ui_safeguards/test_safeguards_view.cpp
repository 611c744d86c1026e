// The safeguard register page: columns, filters, summary, selection, the
// verification dialog for one or many entries and the double-click shortcuts.
#include "core/errors.h"
#include "hzn/model.h"
#include "hzn/safeguards.h"
#include "hzn/study.h"
#include "hzn/ui/host.h"
#include "hzn/ui/safeguard_panel.h"
#include "hzn/ui/verification_panel.h"
#include "hzn/ui/widgets.h"
#include "study/edit_fixture.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractItemModel>
#include <QBrush>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace edit_fixture;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::SafeguardsView;
using hzn::ui::VerificationPanel;
using hzn::ui::safeguard_panel::VerificationValues;
namespace sgr = hzn::safeguards;

namespace {

// Drives the safeguard register page against a fake controller, a fake host and scripted dialog
// answers, then compares cells, selection, statuses and study data with fixed expectations. A
// builder makes a study and numbers its safeguards, the fixture puts the page on it and reloads
// once, and each fixture test then acts through the page's widgets or its verify call. A dialog
// answer has to be queued before the call that opens the dialog, because it runs inside that call.
// The controller's counters and snapshots show whether an action wrote anything and in how many
// undo steps.
QStringList refs_of(const std::vector<Ptr<SafeguardEntry>>& es) {
    QStringList out;
    for (const auto& e : es) out << e->ref;
    return out;
}

// Counts from the day of the run, so the date stays in the future however late the test runs; on
// 2024-03-31 it gives "2024-04-01".
QString future_date() { return QDate::currentDate().addDays(1).toString(Qt::ISODate); }

// The register of a small worksheet:
//   SG-001 LAH-101 alarm: rows 1, 2, 3 (twice on row 1); IPL with PFD 0.1 and once without; Verified
//   SG-002 PSV-1 relief: rows 1 and 3; IPL with PFD 0.01 and 1e-05; Failed
//   SG-003 operator round: row 2; not an IPL; not verified
//   SG-004 a trip no longer in the worksheet; not verified
Ptr<Study> small_register() {
    // Each call makes a new safeguard record. Text, tag and type stay the same and just the PFD
    // varies, which is what lets sync gather the records into one register entry with several
    // uses.
    auto alarm = [](std::optional<double> pfd) { return sg("High level alarm", "LAH-101", "Alarm", true, pfd); };
    auto relief = [](std::optional<double> pfd) { return sg("Relief valve", "PSV-1", "Relief", true, pfd); };
    auto trip = sg("Low flow trip", "FSL-7", "SIF");
    auto s = make_study({node({item("More level",
                                    {cause("Inlet valve fails open",
                                           {cq("Overfill", {alarm(0.1), alarm(0.1), relief(0.01)}),
                                            cq("Spill", {alarm(0.1), sg("Operator round", "", "Procedure")})}),
                                     cause("Outlet blocked", {cq("Overpressure", {alarm(std::nullopt), relief(1e-5), trip})})})},
                               "1")});
    // The entries must be numbered while the trip is still credited; otherwise SG-004 would not
    // exist. Numbers follow first appearance in the worksheet: alarm, relief valve, operator
    // round, trip.
    sgr::sync(*s);
    // A reference, not a copy, so the pop below changes the study itself. It relies on the trip
    // being the last safeguard of the third consequence.
    auto& cq3 = s->nodes[0]->items[0]->causes[1]->consequences[0]->safeguards;
    cq3.pop_back();   // the trip is taken out of the worksheet after it was numbered
    s->safeguards[0]->verification = "Verified";
    s->safeguards[0]->verified_by = "J. Smith";
    s->safeguards[0]->verified_on = "2024-03-01";
    s->safeguards[0]->verification_note = "Function test";
    s->safeguards[1]->verification = "Failed";
    s->safeguards[1]->verified_by = "A. Jones";
    s->safeguards[1]->verified_on = "2024-03-02";
    return s;
}

// Fixture for the page on the small register; derived fixtures pass another study to the
// constructor. The members are initialised in the order they are declared, so the controller
// exists before the host that takes its address, and both exist before the page is made.
class ViewTest : public ::testing::Test {
protected:
    explicit ViewTest(Ptr<Study> s = small_register()) : study(s), ctl(s), host(&ctl) {
        view = new SafeguardsView(&ctl, &host);
        host.add_page("safeguards", view);
        // A new page has no rows until it is reloaded, so without this call the tests would start
        // on an empty grid.
        view->reload();
    }
    QTableView* grid() const { return view->table; }
    // Looks a column up by its attribute, so tests don't depend on column positions. An unknown
    // attribute fails the test and gives -1 instead of stopping it.
    int col(const QString& attr) const {
        const auto& cols = view->columns();
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].attr == attr) return int(i);
        ADD_FAILURE() << "no column " << attr.toStdString();
        return -1;
    }
    // Reads through the model as the view would. An index the model calls invalid gives "(none)",
    // which keeps a missing cell apart from an empty one.
    QString cell(int row, const QString& attr) const {
        const QModelIndex ix = grid()->model()->index(row, col(attr));
        return ix.isValid() ? ix.data().toString() : QString("(none)");
    }
    QStringList shown_refs() const {
        QStringList out;
        for (int r = 0; r < grid()->model()->rowCount(); ++r) out << cell(r, "ref");
        return out;
    }
    // Acts like a user's choice: the combo box signals a change and the page reacts. Choosing the
    // filter that is already current signals nothing, so it causes no reload.
    void choose(const QString& filter) { view->filter->setCurrentIndex(view->filter->findText(filter)); }
    // Clears first because the Select flag adds to what is selected. The current index is not
    // moved, so a test that depends on the current entry has to set it separately.
    void select_rows(std::initializer_list<int> rows) {
        grid()->clearSelection();
        for (int r : rows)
            grid()->selectionModel()->select(grid()->model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Takes zero-based positions in the register, not grid rows, so {2, 3} means SG-003 and SG-004
    // whatever the filter shows. It asks the controller for the study each time instead of using
    // the fixture's pointer.
    std::vector<Ptr<SafeguardEntry>> entries(std::initializer_list<int> idx) const {
        std::vector<Ptr<SafeguardEntry>> out;
        for (int i : idx) out.push_back(ctl.study()->safeguards[size_t(i)]);
        return out;
    }

    Ptr<Study> study;
    ScriptedPrompter prompts;
    FakeController ctl;
    FakeHost host;
    SafeguardsView* view;
};

// Fills the dialog's panel and presses "Record verification"; the dialog's
// result afterwards is its answer.
Answer record_in_dialog(QString state, QString by, QString on, QString note, QString* title = nullptr,
                        QString* label = nullptr, VerificationValues* shown = nullptr) {
    // The arguments are copied into the answer because it runs later, when the page opens the
    // dialog. The out pointers are copied as pointers, so the variables they point to must live
    // until the verify call has returned.
    return Answer::with_dialog([=](QDialog* d) {
        if (title) *title = d->windowTitle();
        if (label) *label = d->findChild<QLabel*>("refs")->text();
        auto* p = d->findChild<VerificationPanel*>();
        // Read before the fields are overwritten, so the caller sees what the panel opened with
        // and not what is typed below.
        if (shown) *shown = {p->state->currentData().toString(), p->by->text(), p->on->text(), p->note->toPlainText()};
        // The state is found by its stored data, not by its label: the empty string picks the "Not
        // verified" choice.
        p->state->setCurrentIndex(p->state->findData(state));
        p->by->setText(by);
        p->on->setText(on);
        p->note->setPlainText(note);
        // The click runs the panel's own checks. Accepted values close the dialog as accepted, and
        // the result read next tells the page to count the entries as recorded.
        p->btn->click();
        return d->result();
    });
}

// ---------------------------------------------------------------- building and columns

TEST_F(ViewTest, PageHasItsWidgetsAndColumns) {
    EXPECT_EQ(view->filter->count(), 6);
    QStringList choices;
    for (int i = 0; i < view->filter->count(); ++i) choices << view->filter->itemText(i);
    EXPECT_EQ(choices, hzn::ui::safeguard_panel::FILTERS);
    EXPECT_EQ(choices, QStringList({"All", "Not verified", "Verified", "Failed", "Claimed as IPL",
                                    "Not used in the worksheet"}));
    EXPECT_EQ(view->btn_verify->text(), QString::fromUtf8("Verify selected\u2026"));
    EXPECT_EQ(view->btn_verify->objectName(), "primary");
    EXPECT_EQ(view->summary->objectName(), "muted");
    // No add or delete: the worksheet alone makes entries.
    EXPECT_EQ(view->findChildren<QPushButton*>(), QList<QPushButton*>({view->btn_verify}));
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid()->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Expected columns in display order: attribute, heading, width in pixels. A column added,
    // moved or resized in the page has to be changed here too.
    struct C { const char* attr; const char* head; int width; };
    const std::vector<C> want = {{"ref", "SG No.", 70},         {"text", "Safeguard", 300},
                                 {"tag", "Tag", 90},            {"type", "Type", 130},
                                 {"_ipl", "IPL claimed", 90},   {"_n", "Credited on", 110},
                                 {"_where", "Scenarios", 230},  {"_ver", "Verification", 100},
                                 {"_by", "Verified by", 130},   {"_on", "Verification date", 110},
                                 {"_note", "Method / remarks", 220}};
    const auto& cols = view->columns();
    // Both counts are asserted before the loop, which indexes the page's columns by the expected
    // ones.
    ASSERT_EQ(cols.size(), want.size());
    ASSERT_EQ(grid()->model()->columnCount(), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].attr);
        EXPECT_EQ(cols[i].attr, want[i].attr);
        EXPECT_EQ(cols[i].heading, want[i].head);
        EXPECT_EQ(cols[i].kind, "computed");
        // With no setter and the "computed" kind, a column has no way to write a cell back to an
        // entry; verification goes through the dialog.
        EXPECT_FALSE(cols[i].setter);
        EXPECT_EQ(cols[i].width, want[i].width);
        EXPECT_EQ(grid()->model()->headerData(int(i), Qt::Horizontal).toString(), want[i].head);
        if (i + 1 < want.size()) {   // the last column takes the rest of the width
            EXPECT_EQ(grid()->columnWidth(int(i)), want[i].width);
        }
        // Just the verification column has a colour function. Wrapping the name in std::string
        // makes this compare the text and not two pointers.
        EXPECT_EQ(bool(cols[i].color), want[i].attr == std::string("_ver"));
    }
}

TEST(ViewLifecycle, EmptyUntilTheFirstReload) {
    ScriptedPrompter prompts;
    FakeController ctl(small_register());
    // The page is built here without a host, which this test can do because it never double-clicks
    // a cell.
    SafeguardsView v(&ctl, nullptr);
    EXPECT_EQ(v.table->model()->rowCount(), 0);
    EXPECT_TRUE(v.summary->text().isEmpty());
    v.reload();
    EXPECT_EQ(v.table->model()->rowCount(), 4);
    // Reloading flushes the controller, so edits still waiting there are part of what the page
    // reads.
    EXPECT_GE(ctl.flushes, 1);
}

TEST_F(ViewTest, CellsOfEveryEntry) {
    ASSERT_EQ(shown_refs(), QStringList({"SG-001", "SG-002", "SG-003", "SG-004"}));
    const std::vector<hzn::study::Row> rows = hzn::study::rows(*study);
    // The worksheet has one row per consequence: "Overfill", "Spill" and "Overpressure".
    ASSERT_EQ(rows.size(), 3u);
    auto ref = [&](int i) { return hzn::study::scenario_ref(*study, rows[size_t(i)]); };
    EXPECT_EQ(ref(0), QString::fromUtf8("Node 1 \u00b7 HAZOP 1.1.1.a"));

    struct Row { QString text, tag, type, ipl, n, where, ver, by, on, note, colour; };
    // The alarm is credited four times, twice of them on the first row, yet counts 3 scenarios
    // because a row counts once. Its PFD of 0.1 occurs three times and is listed once, and the use
    // without a PFD adds no number. The relief valve's two different PFDs are both listed, in
    // worksheet order.
    const std::vector<Row> want = {
        {"High level alarm", "LAH-101", "Alarm", "Yes (PFD 0.1)", "3 scenario(s)",
         ref(0) + "\n" + ref(1) + "\n" + ref(2), "Verified", "J. Smith", "2024-03-01", "Function test", "#c7ecc7"},
        {"Relief valve", "PSV-1", "Relief", "Yes (PFD 0.01, 1e-05)", "2 scenario(s)", ref(0) + "\n" + ref(2),
         "Failed", "A. Jones", "2024-03-02", "", "#f6c2bf"},
        {"Operator round", "", "Procedure", "", "1 scenario(s)", ref(1), "Not verified", "", "", "", ""},
        {"Low flow trip", "FSL-7", "SIF", "", "not used in the worksheet", "", "Not verified", "", "", "", ""},
    };
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const Row& w = want[size_t(r)];
        EXPECT_EQ(cell(r, "text"), w.text);
        EXPECT_EQ(cell(r, "tag"), w.tag);
        EXPECT_EQ(cell(r, "type"), w.type);
        EXPECT_EQ(cell(r, "_ipl"), w.ipl);
        EXPECT_EQ(cell(r, "_n"), w.n);
        EXPECT_EQ(cell(r, "_where"), w.where);
        EXPECT_EQ(cell(r, "_ver"), w.ver);
        EXPECT_EQ(cell(r, "_by"), w.by);
        EXPECT_EQ(cell(r, "_on"), w.on);
        EXPECT_EQ(cell(r, "_note"), w.note);
        // The colour reaches the view as the background role of the cell. An entry without a
        // colour must give an unset brush, because a brush with some default colour would paint
        // over the grid.
        auto bg = grid()->model()->index(r, col("_ver")).data(Qt::BackgroundRole).value<QBrush>();
        if (w.colour.isEmpty()) EXPECT_EQ(bg.style(), Qt::NoBrush);
        else EXPECT_EQ(bg.color().name(), w.colour);
    }
    // Rows listing several scenarios are tall enough to show them.
    EXPECT_GT(grid()->rowHeight(0), grid()->rowHeight(2));
}

TEST_F(ViewTest, StatesWithoutALabelShowAsThemselvesWithoutColour) {
    // Written straight into the entry, because the panel is not the way such a value gets in here;
    // the page must still show it and not drop it or call it "Not verified".
    study->safeguards[2]->verification = "Checked";
    view->reload();
    EXPECT_EQ(cell(2, "_ver"), "Checked");
    EXPECT_EQ(grid()->model()->index(2, col("_ver")).data(Qt::BackgroundRole).value<QBrush>().style(), Qt::NoBrush);
    EXPECT_EQ(hzn::ui::safeguard_panel::_color(*study->safeguards[2]), "");
    EXPECT_EQ(hzn::ui::safeguard_panel::_color(*study->safeguards[0]), "#c7ecc7");
    EXPECT_EQ(hzn::ui::safeguard_panel::_color(*study->safeguards[1]), "#f6c2bf");
}

// Covers the order of the decisions: no use at all or no IPL claim gives an empty text, a claim
// without PFDs gives a bare "Yes", and otherwise the numbers follow in the order given. Six
// significant digits turn 0.123456789 into 0.123457, and 0.00001 becomes 1e-05 while 0.0001 stays
// in plain form.
TEST(IplText, PfdsInGeneralFormWithSixDigits) {
    struct Case { bool use; bool ipl; std::vector<double> pfds; const char* want; };
    const std::vector<Case> cases = {
        {false, false, {}, ""},
        {true, false, {}, ""},
        {true, true, {}, "Yes"},
        {true, true, {0.1}, "Yes (PFD 0.1)"},
        {true, true, {0.1, 0.01}, "Yes (PFD 0.1, 0.01)"},
        {true, true, {0.00001}, "Yes (PFD 1e-05)"},
        {true, true, {1}, "Yes (PFD 1)"},
        {true, true, {0.0001, 0.123456789}, "Yes (PFD 0.0001, 0.123457)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        sgr::Use u("k", "t", "", "");
        u.ipl = c.ipl;
        u.pfds = c.pfds;
        // A null use stands for an entry that no worksheet row credits, which is what the page has
        // for SG-004.
        EXPECT_EQ(SafeguardsView::_ipl_text(c.use ? &u : nullptr), c.want);
    }
}

// ---------------------------------------------------------------- summary and filters

TEST(Summary, CountsTheWholeRegister) {
    // Each case holds a function and not a finished study, so it gets its own register and a
    // change made for one case can't reach another.
    struct Case { const char* name; std::function<Ptr<Study>()> make; const char* want; };
    const std::vector<Case> cases = {
        {"empty", [] { return make_study(); },
         "0 unique safeguard(s) \u00b7 0 verified \u00b7 0 failed \u00b7 0 not verified \u00b7 0 claimed as IPL"},
        {"failed IPL counted twice", [] { return small_register(); },
         "4 unique safeguard(s) \u00b7 1 verified \u00b7 1 failed \u00b7 2 not verified \u00b7 2 claimed as IPL "
         "(1 of them not verified)"},
        {"every IPL verified", [] {
             // With both IPL entries verified the bracketed part disappears. In the case before it
             // reads "1 of them not verified", because a failed IPL counts as failed and also as
             // an IPL that is not verified.
             auto s = small_register();
             s->safeguards[1]->verification = "Verified";
             s->safeguards[2]->verification = "Odd";   // neither verified nor failed: not verified
             return s;
         },
         "4 unique safeguard(s) \u00b7 2 verified \u00b7 0 failed \u00b7 2 not verified \u00b7 2 claimed as IPL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompter prompts;
        FakeController ctl(c.make());
        SafeguardsView v(&ctl, nullptr);
        v.reload();
        EXPECT_EQ(v.summary->text(), QString::fromUtf8(c.want));
    }
}

TEST_F(ViewTest, EachFilterKeepsItsEntriesAndTheSummaryStaysWhole) {
    // Taken under "All" and compared after each choice, so a summary that counted the filtered
    // rows instead of the register would fail at "Not verified".
    const QString whole = view->summary->text();
    struct Case { const char* filter; QStringList refs; };
    // The filters overlap: SG-002 is found under "Failed" and under "Claimed as IPL", and SG-004
    // under "Not verified" and "Not used in the worksheet".
    const std::vector<Case> cases = {
        {"All", {"SG-001", "SG-002", "SG-003", "SG-004"}},
        {"Not verified", {"SG-003", "SG-004"}},
        {"Verified", {"SG-001"}},
        {"Failed", {"SG-002"}},
        {"Claimed as IPL", {"SG-001", "SG-002"}},
        {"Not used in the worksheet", {"SG-004"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        choose(c.filter);
        EXPECT_EQ(shown_refs(), c.refs);
        EXPECT_EQ(view->summary->text(), whole);
    }
}

TEST_F(ViewTest, ChoosingAFilterRereadsTheStudy) {
    study->safeguards[2]->verification = "Verified";   // recorded elsewhere since the last reload
    // The fixture's own reload may already have flushed, so the test compares with this count and
    // not with zero.
    const int flushes = ctl.flushes;
    choose("Verified");
    EXPECT_EQ(shown_refs(), QStringList({"SG-001", "SG-003"}));
    EXPECT_GT(ctl.flushes, flushes);
    EXPECT_TRUE(view->summary->text().startsWith(QString::fromUtf8("4 unique safeguard(s) \u00b7 2 verified")));
}

TEST_F(ViewTest, ASafeguardWithoutEntryIsNotListed) {
    // No sync follows, so the new safeguard has no register entry. Reloading the page lists
    // entries and does not create them.
    study->nodes[0]->items[0]->causes[0]->consequences[1]->safeguards.push_back(sg("New gas detector", "GD-9"));
    view->reload();
    EXPECT_EQ(shown_refs(), QStringList({"SG-001", "SG-002", "SG-003", "SG-004"}));
}

// ---------------------------------------------------------------- selection

TEST_F(ViewTest, SelectedEntriesInRowOrderAndSelect) {
    // Rows are picked out of order on purpose: the result has to come back in row order, which
    // also decides whose record the dialog opens on.
    select_rows({3, 0, 2});
    EXPECT_EQ(refs_of(view->selected()), QStringList({"SG-001", "SG-003", "SG-004"}));

    // Selecting an entry replaces the three rows chosen above; it does not add to them.
    view->select(study->safeguards[1]);
    EXPECT_EQ(refs_of(view->selected()), QStringList({"SG-002"}));

    choose("Verified");
    view->select(study->safeguards[1]);   // hidden by the filter: nothing changes, no filter reset
    EXPECT_EQ(view->filter->currentText(), "Verified");
    EXPECT_EQ(shown_refs(), QStringList({"SG-001"}));
    // Either result is accepted: nothing selected or the one visible row. What counts is that the
    // hidden SG-002 is not reported as selected, since a verification would then change an entry
    // the user can't see.
    EXPECT_TRUE(refs_of(view->selected()) == QStringList() || refs_of(view->selected()) == QStringList({"SG-001"}));
    view->select(study->safeguards[0]);
    EXPECT_EQ(refs_of(view->selected()), QStringList({"SG-001"}));
}

// ---------------------------------------------------------------- verifying

TEST_F(ViewTest, NothingSelectedAsksForASelection) {
    grid()->clearSelection();
    // Called directly and then through the button, so both ways must end in the same status and
    // neither may open an empty dialog.
    EXPECT_EQ(view->verify_selected(), 0);
    view->btn_verify->click();
    EXPECT_EQ(ctl.statuses, QStringList({"Select the safeguards to verify.", "Select the safeguards to verify."}));
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    EXPECT_EQ(ctl.structurals, 0);
}

TEST_F(ViewTest, ValuesGivenAreRecordedWithoutADialog) {
    const QString today = hzn::model::today();
    // Names are stored without surrounding blanks. Today's date is the latest one accepted;
    // tomorrow is refused further down.
    EXPECT_EQ(view->verify_selected(entries({2, 3}), VerificationValues{"Verified", " K. Lee ", today, "Walk-down"}), 2);
    EXPECT_TRUE(prompts.shown.empty());
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(study->safeguards[size_t(i)]->verification, "Verified");
        EXPECT_EQ(study->safeguards[size_t(i)]->verified_by, "K. Lee");
        EXPECT_EQ(study->safeguards[size_t(i)]->verified_on, today);
    }
    // Two entries are changed in one structural step, so one undo takes both back.
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses.last(), "Verification recorded for 2 safeguard(s).");
    EXPECT_EQ(cell(2, "_ver"), "Verified");   // the page reloaded
}

// With values passed in there is no dialog to keep open, so a refusal reaches the caller as an
// exception. The dialog path shows the same kind of message as a warning instead.
TEST_F(ViewTest, RefusedValuesPassToTheCallerAndChangeNothing) {
    // The state is compared as a whole, so values written to the first entry before the refusal
    // would show up.
    const std::string before = ctl.snapshot();
    try {
        view->verify_selected(entries({2, 3}), VerificationValues{"Verified", "", "2024-01-01", ""});
        ADD_FAILURE() << "accepted";
    } catch (const hzn::InvalidValue& e) {
        EXPECT_EQ(e.message(), "Say who verified it.");
    }
    EXPECT_EQ(ctl.snapshot(), before);
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_TRUE(ctl.statuses.isEmpty());
}

TEST_F(ViewTest, OneDialogVerifiesTheBatchAndOneUndoTakesItBack) {
    select_rows({0, 1, 2});
    QString title, label;
    VerificationValues shown;
    const QString today = hzn::model::today();
    // The out variables are filled while verify_selected() runs, so they can be read only after
    // it. The blank after the name must be gone from the stored value.
    prompts.answer(record_in_dialog("Verified", "T. Team ", today, "Walk-down 12", &title, &label, &shown));
    EXPECT_EQ(view->verify_selected(), 3);
    EXPECT_EQ(title, "Verify 3 safeguard(s)");
    EXPECT_EQ(label, "<b>SG-001, SG-002, SG-003</b>");
    // The panel opened on the first entry's record.
    EXPECT_EQ(shown.state, "Verified");
    EXPECT_EQ(shown.by, "J. Smith");
    EXPECT_EQ(shown.on, "2024-03-01");
    EXPECT_EQ(shown.note, "Function test");
    for (int i : {0, 1, 2}) {
        SCOPED_TRACE(i);
        const auto& e = study->safeguards[size_t(i)];
        EXPECT_EQ(e->verification, "Verified");
        EXPECT_EQ(e->verified_by, "T. Team");
        EXPECT_EQ(e->verified_on, today);
        EXPECT_EQ(e->verification_note, "Walk-down 12");
    }
    // The fourth entry was not selected and must stay as it was.
    EXPECT_EQ(study->safeguards[3]->verification, "");
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses, QStringList({"Verification recorded for 3 safeguard(s)."}));
    EXPECT_EQ(cell(1, "_by"), "T. Team");

    ctl.undo();
    view->reload();
    // The entries are taken from the controller again after the undo, so the checks also hold if
    // undo puts another study object in place of the fixture's.
    const auto& back = ctl.study()->safeguards;
    EXPECT_EQ(back[1]->verification, "Failed");
    EXPECT_EQ(back[1]->verified_by, "A. Jones");
    EXPECT_EQ(back[2]->verification, "");
    EXPECT_EQ(back[0]->verified_by, "J. Smith");
    EXPECT_EQ(cell(1, "_by"), "A. Jones");
}

TEST_F(ViewTest, RecordingNotVerifiedClearsEveryEntry) {
    // Name, date and note are filled in on purpose. With the empty state they must be thrown away,
    // so that an entry that is not verified never carries a name or a date.
    prompts.answer(record_in_dialog("", "Someone", "2024-01-01", "kept?"));
    EXPECT_EQ(view->verify_selected(entries({0, 1})), 2);
    for (int i : {0, 1}) {
        const auto& e = study->safeguards[size_t(i)];
        EXPECT_EQ(e->verification, "");
        EXPECT_EQ(e->verified_by, "");
        EXPECT_EQ(e->verified_on, "");
        EXPECT_EQ(e->verification_note, "");
    }
    EXPECT_EQ(ctl.statuses.last(), "Verification recorded for 2 safeguard(s).");
}

TEST_F(ViewTest, RefusalsKeepTheDialogOpenAndChangeNoEntry) {
    struct Case { QString state, by, on, want; };
    // Each case has one fault. A name of blanks counts as missing, 2024-02-30 has the right shape
    // but is no calendar day, and the last date is one day too late.
    const std::vector<Case> cases = {
        {"Verified", "  ", "2024-01-01", "Say who verified it."},
        {"Failed", "", "2024-01-01", "Say who verified it."},
        {"Verified", "A", "2024-02-30", "Give the verification date as YYYY-MM-DD."},
        {"Verified", "A", "", "Give the verification date as YYYY-MM-DD."},
        {"Verified", "A", future_date(), "The verification date is in the future."},
    };
    const std::string before = ctl.snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want.toStdString() + " / " + c.on.toStdString());
        // Drops the previous case's answer and warnings, so the count of one warning below belongs
        // to this case.
        prompts.clear();
        bool stayed_open = false;
        prompts.answer(Answer::with_dialog([&](QDialog* d) {
            auto* p = d->findChild<VerificationPanel*>();
            p->state->setCurrentIndex(p->state->findData(c.state));
            p->by->setText(c.by);
            p->on->setText(c.on);
            p->btn->click();
            // Must be read before Cancel is pressed. The typed values have to survive the refusal,
            // so the user can correct one field instead of starting again.
            stayed_open = d->result() != QDialog::Accepted && p->by->text() == c.by && p->on->text() == c.on;
            // After a refusal the dialog is still waiting, so it is left through Cancel and the
            // verify call gets a rejected result.
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            return d->result();
        }));
        EXPECT_EQ(view->verify_selected(entries({2, 3})), 0);
        EXPECT_TRUE(stayed_open);
        // Asserted, not just expected, because the next lines read the first warning and would run
        // past an empty list.
        ASSERT_EQ(prompts.of_kind("warning").size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(prompts.of_kind("warning")[0].title, "Verification");
        EXPECT_EQ(prompts.of_kind("warning")[0].text, c.want);
    }
    EXPECT_EQ(ctl.snapshot(), before);
    EXPECT_EQ(ctl.structurals, 0);
    EXPECT_TRUE(ctl.statuses.isEmpty());
}

TEST_F(ViewTest, CancelChangesNothing) {
    const std::string before = ctl.snapshot();
    prompts.answer(Answer::cancel());   // the dialog closed
    EXPECT_EQ(view->verify_selected(entries({0})), 0);
    EXPECT_EQ(ctl.snapshot(), before);
    EXPECT_EQ(ctl.structurals, 0);
    // Unlike an empty selection, a cancelled dialog leaves no status text.
    EXPECT_TRUE(ctl.statuses.isEmpty());
}

TEST_F(ViewTest, ReferencesInTheDialogAreEscaped) {
    // The label shows rich text, so an unescaped reference would turn part of itself into italics
    // and lose its brackets. The ampersand has to be escaped as well.
    study->safeguards[0]->ref = "SG-<i>1</i>&";
    QString label;
    prompts.answer(Answer::with_dialog([&](QDialog* d) {
        label = d->findChild<QLabel*>("refs")->text();
        EXPECT_EQ(d->findChild<QLabel*>("refs")->textFormat(), Qt::RichText);
        return int(QDialog::Rejected);
    }));
    view->verify_selected(entries({0, 1}));
    EXPECT_EQ(label, "<b>SG-&lt;i&gt;1&lt;/i&gt;&amp;, SG-002</b>");
}

// ---------------------------------------------------------------- many entries

class BatchTest : public ViewTest {
protected:
    // Seven consequences with two safeguards each give 14 entries, enough to pass the limit of
    // twelve listed references. The function is static because it runs before the base fixture is
    // constructed.
    static Ptr<Study> fourteen() {
        auto s = hzn::testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 7, .safeguards = 2,
                                            .recs = 0, .lopa = 0});
        sgr::sync(*s);
        return s;
    }
    BatchTest() : ViewTest(fourteen()) {}
};

TEST_F(BatchTest, TwelveAreListedAndThirteenCutShort) {
    ASSERT_EQ(study->safeguards.size(), 14u);
    struct Case { int n; bool cut; };
    // Cases on both sides of the limit: twelve references are listed without an ellipsis, while 13
    // and 14 both show the first twelve followed by one.
    for (const Case& c : std::vector<Case>{{1, false}, {12, false}, {13, true}, {14, true}}) {
        SCOPED_TRACE(c.n);
        std::vector<Ptr<SafeguardEntry>> es(study->safeguards.begin(), study->safeguards.begin() + c.n);
        QStringList refs;
        for (int i = 0; i < std::min(c.n, 12); ++i) refs << es[size_t(i)]->ref;
        QString title, label;
        prompts.answer(Answer::with_dialog([&](QDialog* d) {
            title = d->windowTitle();
            label = d->findChild<QLabel*>("refs")->text();
            return int(QDialog::Rejected);
        }));
        EXPECT_EQ(view->verify_selected(es), 0);
        // The title counts the whole batch, also when the list of references is cut, so the user
        // still sees how many entries will change.
        EXPECT_EQ(title, QString("Verify %1 safeguard(s)").arg(c.n));
        EXPECT_EQ(label, "<b>" + refs.join(", ") + (c.cut ? QString::fromUtf8(" \u2026") : QString()) + "</b>");
    }
}

TEST_F(BatchTest, ThirteenSelectedAreVerifiedInOneStep) {
    select_rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    prompts.answer(record_in_dialog("Failed", "Inspector", "2024-06-01", "Proof test overdue"));
    EXPECT_EQ(view->verify_selected(), 13);
    // The loop goes one past the selection: the first 13 are failed, beyond the twelve the label
    // can list, and the 14th stays untouched.
    for (size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(study->safeguards[i]->verification, i < 13 ? "Failed" : "");
    }
    EXPECT_EQ(ctl.structurals, 1);
    EXPECT_EQ(ctl.statuses.last(), "Verification recorded for 13 safeguard(s).");
    // A single undo has to clear the 13 entries, which would fail if each one were recorded in its
    // own step.
    ctl.undo();
    for (const auto& e : ctl.study()->safeguards) EXPECT_EQ(e->verification, "");
}

// ---------------------------------------------------------------- double-click

TEST_F(ViewTest, DoubleClickByColumn) {
    // The host is asked for a cell by consequence id plus "/safeguards". SG-001 is used on three
    // rows and leads to the first of them; SG-003 is used just on the second row.
    const QString first_row = hzn::study::rows(*study).to_vector()[0].consequence->id;
    const QString second_row = hzn::study::rows(*study).to_vector()[1].consequence->id;
    struct Case { int row; const char* attr; QStringList cells; int dialogs; };
    // Scenario columns go to the worksheet, verification columns open the dialog and the
    // descriptive columns do nothing. An entry without any use has no cell to go to, so its
    // scenario columns do nothing either.
    const std::vector<Case> cases = {
        {0, "_where", {first_row + "/safeguards"}, 0},
        {0, "_n", {first_row + "/safeguards"}, 0},
        {2, "_where", {second_row + "/safeguards"}, 0},
        {3, "_where", {}, 0},   // no longer used in the worksheet
        {3, "_n", {}, 0},
        {0, "ref", {}, 0}, {0, "text", {}, 0}, {0, "tag", {}, 0}, {0, "type", {}, 0}, {0, "_ipl", {}, 0},
        {1, "_ver", {}, 1}, {1, "_by", {}, 1}, {1, "_on", {}, 1}, {3, "_note", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.attr);
        // Both logs are emptied for each case, since the checks compare them as a whole.
        host.cells.clear();
        prompts.clear();
        select_rows({0, 2});   // other rows selected: the dialog is for the clicked entry alone
        QString title, label;
        if (c.dialogs)
            prompts.answer(Answer::with_dialog([&](QDialog* d) {
                title = d->windowTitle();
                label = d->findChild<QLabel*>("refs")->text();
                return int(QDialog::Rejected);
            }));
        // The signal is emitted directly, so no mouse position or visible window is needed.
        emit grid()->doubleClicked(grid()->model()->index(c.row, col(c.attr)));
        EXPECT_EQ(host.cells, c.cells);
        EXPECT_EQ(int(prompts.of_kind("dialog").size()), c.dialogs) << prompts.log().toStdString();
        if (c.dialogs) {
            EXPECT_EQ(title, "Verify 1 safeguard(s)");
            EXPECT_EQ(label, "<b>" + cell(c.row, "ref") + "</b>");
        }
    }
    // The register has four rows, so row 4 gives an invalid index. The page has to ignore it
    // instead of reading past its entries.
    emit grid()->doubleClicked(grid()->model()->index(4, col("_ver")));   // past the last row
    EXPECT_TRUE(host.cells.isEmpty());
    EXPECT_EQ(ctl.structurals, 0);
}

TEST_F(ViewTest, DoubleClickOnVerificationRecordsForThatEntry) {
    prompts.answer(record_in_dialog("Verified", "Me", "2024-04-04", ""));
    emit grid()->doubleClicked(grid()->model()->index(3, col("_by")));
    EXPECT_EQ(study->safeguards[3]->verification, "Verified");
    // The neighbouring entry must stay unchanged: the clicked row decides, not the selection.
    EXPECT_EQ(study->safeguards[2]->verification, "");
    EXPECT_EQ(ctl.structurals, 1);
}

// ---------------------------------------------------------------- a larger register

// A built register with shared safeguards, every verification state, an entry
// no longer in the worksheet and a state without a label.
Ptr<Study> larger_register() {
    // Two nodes, two items, three causes and four consequences give 48 consequences. Every third
    // one gets an extra credit below, which makes 16 uses of one shared safeguard and so one row
    // with many scenarios.
    auto s = hzn::testkit::build_study({.nodes = 2, .items = 2, .causes = 3, .consequences = 4, .safeguards = 2,
                                        .recs = 0, .lopa = 0});
    int k = 0;
    for (const auto& row : hzn::study::rows(*s))
        if (++k % 3 == 0) {   // every third row also credits one safeguard of the first row
            // The copy keeps the fields that tie it to the same register entry but needs its own
            // id, since two records with one id could not be told apart. Adding safeguards does
            // not disturb the walk, which goes over consequences.
            auto g = s->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards[0]->clone();
            g->id = hzn::model::new_id();
            row.consequence->safeguards.push_back(g);
        }
    // Same order as in the small register: added, numbered by sync, then taken out again, so that
    // its entry has no use left.
    s->nodes[1]->items[1]->causes[2]->consequences[3]->safeguards.push_back(sg("Bund wall", "BW-1", "Passive"));
    sgr::sync(*s);
    s->nodes[1]->items[1]->causes[2]->consequences[3]->safeguards.pop_back();   // no longer used
    const char* states[] = {"Verified", "Failed", "", "Checked"};
    for (size_t i = 0; i < s->safeguards.size(); ++i) {
        auto& e = *s->safeguards[i];
        // The states repeat in fours, so entry 6 is not verified (6 % 4 = 2) and entry 7 is
        // "Checked".
        e.verification = states[i % 4];
        if (!e.verification.isEmpty()) {
            e.verified_by = QString("Inspector %1").arg(i);
            e.verified_on = "2024-05-06";
            // Multiples of 8 are also multiples of 4, so the two-line note falls on verified
            // entries. It checks that a line break in a note does not make the row taller.
            e.verification_note = i % 8 == 0 ? QString("Proof test\nwitnessed") : QString();
        }
    }
    return s;
}

class LargerTest : public ViewTest {
protected:
    LargerTest() : ViewTest(larger_register()) {}
};

// The page reads its cells when the view asks; the same columns in an
// item-per-cell table over the same entries show the very same texts and
// colours, and each row is as tall as before, under every filter.
TEST_F(LargerTest, EveryCellShowsWhatAnItemTableShows) {
    // Guards against a builder change that would leave a register too small to mean anything here.
    ASSERT_GT(study->safeguards.size(), 40u);
    const sgr::Usage use = sgr::usage(*study);
    const int line = QFontMetrics(grid()->font()).lineSpacing();
    const int base = grid()->verticalHeader()->defaultSectionSize();
    for (const QString& filter : hzn::ui::safeguard_panel::FILTERS) {
        SCOPED_TRACE(filter.toStdString());
        choose(filter);
        // The entries each filter keeps, in register order.
        auto shown = std::make_shared<hzn::model::List<SafeguardEntry>>();
        for (const auto& e : study->safeguards) {
            // Null when no worksheet row credits the entry; the last two filters and the row
            // height depend on it.
            const sgr::Use* u = use.find(e->key);
            // Restates the filter rules apart from the page. "Not verified" keeps entries with an
            // empty state, so a "Checked" entry is under neither that filter nor "Verified" nor
            // "Failed", although the summary counts such states as not verified.
            const bool keep = filter == "All" || (filter == "Not verified" && e->verification.isEmpty()) ||
                              (filter == "Verified" && e->verification == "Verified") ||
                              (filter == "Failed" && e->verification == "Failed") ||
                              (filter == "Claimed as IPL" && u && u->ipl) ||
                              (filter == "Not used in the worksheet" && !u);
            if (keep) shown->push_back(e);
        }
        // An empty list would let the comparison below pass without checking a single cell.
        ASSERT_FALSE(shown->empty());
        // Built from the page's own column definitions, so a difference can come only from how the
        // two tables show them. The record factory returns an empty record because nothing is
        // added here.
        hzn::ui::widgets::ListTable items(&ctl, view->columns(), [] { return hzn::ui::widgets::AnyRecord(); });
        items.set_items(shown);
        QAbstractItemModel* m = grid()->model();
        ASSERT_EQ(m->rowCount(), items.table->rowCount());
        ASSERT_EQ(m->columnCount(), items.table->columnCount());
        for (int r = 0; r < m->rowCount(); ++r) {
            const sgr::Use* u = use.find((*shown)[size_t(r)]->key);
            const int lines = u ? int(u->rows.size()) : 0;
            // Height follows the number of scenarios, not the note. With a line spacing of 16 and
            // a default height of 30, one scenario gives 30, two give 2 * 16 + 8 = 40 and three
            // give 56.
            EXPECT_EQ(grid()->rowHeight(r), lines > 1 ? std::max(base, lines * line + 8) : base) << r;
            for (int c = 0; c < m->columnCount(); ++c) {
                SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
                const QTableWidgetItem* it = items.table->item(r, c);
                ASSERT_TRUE(it);
                const QModelIndex ix = m->index(r, c);
                EXPECT_EQ(ix.data().toString(), it->text());
                const QBrush bg = ix.data(Qt::BackgroundRole).value<QBrush>();
                // Style is compared as well as colour, because an unset brush still reports a
                // colour and would look the same as a painted one.
                EXPECT_EQ(bg.style(), it->background().style());
                EXPECT_EQ(bg.color(), it->background().color());
                EXPECT_EQ(m->flags(ix), it->flags());
                EXPECT_FALSE(ix.data(Qt::ToolTipRole).isValid());
            }
        }
    }
}

// After a reload the current entry is current again, alone selected, where
// the rows now show it; a filter that hides it leaves nothing selected; the
// view keeps its place.
TEST_F(LargerTest, TheCurrentEntryAndThePlaceOutliveAReload) {
    auto refs = [&](const std::vector<Ptr<SafeguardEntry>>& es) { return refs_of(es); };
    const Ptr<SafeguardEntry> pick = study->safeguards[6];   // a not-verified one
    ASSERT_TRUE(pick->verification.isEmpty());
    select_rows({1, 6});
    // Makes row 6 current without dropping row 1 from the selection. Two rows are then selected
    // but one is current, so the reload has to choose between them.
    grid()->selectionModel()->setCurrentIndex(grid()->model()->index(6, 0), QItemSelectionModel::Select);
    ASSERT_EQ(view->selected().size(), 2u);
    view->reload();
    EXPECT_EQ(refs(view->selected()), QStringList({pick->ref}));
    EXPECT_EQ(grid()->currentIndex().row(), 6);

    choose("Not verified");   // the entry moves up
    EXPECT_EQ(refs(view->selected()), QStringList({pick->ref}));
    ASSERT_TRUE(grid()->currentIndex().isValid());
    // The row number has changed, so the entry is looked up in the page's shown list. Entries 2
    // and 6 are the first two without a state, which puts this one on row 1.
    EXPECT_EQ(view->shown()[size_t(grid()->currentIndex().row())], pick);
    EXPECT_LT(grid()->currentIndex().row(), 6);

    choose("Verified");   // hidden
    EXPECT_TRUE(view->selected().empty());

    choose("All");
    grid()->clearSelection();
    // With no current entry the reload has nothing to bring back into view, so the scroll position
    // is tested by itself.
    grid()->setCurrentIndex(QModelIndex());
    // The scroll bar has a range only once the page is laid out in a window too low for its rows,
    // hence the small size, the show and the processed events.
    view->resize(900, 300);
    view->show();
    QApplication::processEvents();
    QScrollBar* bar = grid()->verticalScrollBar();
    // Above 2, half of the maximum is neither the top nor the bottom, so a reload that jumped to
    // either end would be noticed.
    ASSERT_GT(bar->maximum(), 2);
    bar->setValue(bar->maximum() / 2);
    const int at = bar->value();
    view->reload();
    // Lets delayed layout and scrolling take effect before the position is read; a late jump would
    // otherwise be missed.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), at);
    EXPECT_TRUE(view->selected().empty());
}

// ---------------------------------------------------------------- registration

TEST(Registration, TheRegisterPageIsOfferedUnderItsKey) {
    // Pages are offered only after registration, so this has to run before the list is searched.
    hzn::ui::safeguard_panel::register_pages();
    const hzn::ui::host::PageInfo* info = nullptr;
    for (const auto& p : hzn::ui::host::registered_pages())
        if (p.key == "safeguards") info = &p;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, hzn::ui::host::page_title("safeguards"));
    ScriptedPrompter prompts;
    FakeController ctl(small_register());
    FakeHost host(&ctl);
    // The factory returns a plain widget, so the casts below check that it is this page and also a
    // Page the host can handle.
    QWidget* w = info->make(&ctl, &host);
    auto* v = dynamic_cast<SafeguardsView*>(w);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(dynamic_cast<hzn::ui::Page*>(w), nullptr);
    host.add_page("safeguards", w);
    // The factory's page starts empty like any other, so it is reloaded before its rows are
    // counted.
    v->reload();
    EXPECT_EQ(v->table->model()->rowCount(), 4);
}

}  // namespace
