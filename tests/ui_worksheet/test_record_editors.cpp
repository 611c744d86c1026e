// The record editors of the "Row details" pop-up, driven inside a worksheet
// page: ranking and risk badges, typed recommendations through the one
// register, safeguards with reuse and typical IPLs, the LOPA follow-up line,
// and the item and cause forms.
#include "grid_fixture.h"
#include "support/scripted_prompt.h"

#include "hzn/library.h"
#include "hzn/lists.h"
#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/study_lopa.h"
#include "hzn/tables.h"
#include "hzn/ui/record_editors.h"
#include "hzn/ui/widgets.h"
#include "hzn/ui/worksheet_custom.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>

using namespace wsgrid;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::worksheet::ConsequenceEditor;
namespace S = hzn::study;

namespace {

// One node, one HAZOP deviation with one cause and two consequences.
class Editors : public Grid {
protected:
    // Several table tests call this again for each case, so every record pointer is assigned
    // afresh and nothing of the previous study is kept. The study is opened last, once its tree is
    // complete.
    void SetUp() override {
        auto s = S::new_study("t");
        node = add_node(*s, "Feed");
        item = add_item(*node, "hazop", "No flow", {2});
        q = item->causes[0]->consequences[0];
        q2 = item->causes[0]->consequences[1];
        open(s);
    }
    // Looked up through the page at each call, so after a repeated SetUp it gives the editor of
    // the page now open.
    ConsequenceEditor* ed() const { return page->ed_cons; }
    // Selects q's cell of the column and checks the editor shown.
    void select(const Ptr<Consequence>& c, const char* column = "consequence") {
        // An ASSERT that fails here leaves this helper only; the calling test goes on with
        // whatever is selected.
        ASSERT_TRUE(page->select_cell(c->id, QString::fromLatin1(column)));
        ASSERT_EQ(page->editors->currentWidget(), ed());
        ASSERT_EQ(ed()->q, c);
    }
    // Adds to the register without linking to a consequence. The first call on a new study gives
    // REC-001, the next REC-002, and the tests below count on that numbering.
    Ptr<Recommendation> rec(const QString& text) { return S::add_recommendation(*study, text); }
    // The lines as the list widget shows them. They can be fewer than the row's
    // recommendation_ids, since an id without a register entry gets no line.
    QStringList rec_lines() const {
        QStringList out;
        for (int i = 0; i < ed()->recs->count(); ++i) out << ed()->recs->item(i)->text();
        return out;
    }
    // Reads the controller's study, not the fixture's pointer, because an undo puts another study
    // object in place and the old pointer would still show the old text.
    std::string json() const { return hzn::store::study_json(*ctl->study()); }

    // Belongs to the fixture, not to SetUp, so prompts recorded in one table case are still there
    // in the next unless the test clears them.
    ScriptedPrompter prompts;
    Ptr<Node> node;
    Ptr<Item> item;
    // Both belong to the same cause. q is usually the row under edit, and q2 the other row that
    // supplies data or a change of selection.
    Ptr<Consequence> q, q2;
};

// Finds a combo box by the exact text of its label. Returns null when no row has that label, and
// also when the labelled field is not a combo box, so callers check the result before use.
QComboBox* field(hzn::ui::widgets::Form* form, const QString& label) {
    for (int r = 0; r < form->layout_->rowCount(); ++r) {
        auto* l = form->layout_->itemAt(r, QFormLayout::LabelRole);
        auto* f = form->layout_->itemAt(r, QFormLayout::FieldRole);
        if (l && f && qobject_cast<QLabel*>(l->widget()) && qobject_cast<QLabel*>(l->widget())->text() == label)
            return qobject_cast<QComboBox*>(f->widget());
    }
    return nullptr;
}

// ---------------------------------------------------------------- badges and ranking

TEST(RiskBadge, TextsAreEscapedAndOnlyHexColoursReachTheStyleSheet) {
    struct Case {
        const char *code, *label, *action, *color, *text, *style;
    };
    // The last two rows carry colours that are not "#" and six hex digits: one would smuggle in a
    // second declaration, the other has five digits. Both lose the background part and keep
    // padding and radius.
    const Case cases[] = {
        {"H", "High", "Reduce risk", "#ff8800", "<b>H</b>: High<br><small>Reduce risk</small>",
         "background:#ff8800; padding:4px; border-radius:3px;"},
        {"M", "Medium", "", "#ffee00", "<b>M</b>: Medium<br><small></small>",
         "background:#ffee00; padding:4px; border-radius:3px;"},
        {"<i>E", "A & B", "<script>x</script>", "#000000",
         "<b>&lt;i&gt;E</b>: A &amp; B<br><small>&lt;script&gt;x&lt;/script&gt;</small>",
         "background:#000000; padding:4px; border-radius:3px;"},
        {"L", "Low", "None", "red; color:white", "<b>L</b>: Low<br><small>None</small>", "padding:4px; border-radius:3px;"},
        {"L", "Low", "None", "#12345", "<b>L</b>: Low<br><small>None</small>", "padding:4px; border-radius:3px;"},
    };
    for (const auto& c : cases) {
        RiskLevel l;
        l.code = c.code;
        l.label = c.label;
        l.action = c.action;
        l.color = c.color;
        const auto [text, style] = hzn::ui::worksheet::risk_badge(&l);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.code;
        EXPECT_EQ(style, QString::fromUtf8(c.style)) << c.color;
    }
    // A null level stands for a missing rank. Its style is wholly empty, without even the padding
    // that a level with a refused colour keeps.
    EXPECT_EQ(hzn::ui::worksheet::risk_badge(nullptr), std::make_pair(QString("not ranked"), QString()));
}

TEST_F(Editors, RankOptionsAreSortedStablyAndReadAtEachCall) {
    auto& sev = study->risk_matrix->severities;
    sev.clear();
    // Added out of order as 3, 1, 2, 2. The two levels of rank 2 must come out as B1 then B2, the
    // order they were added in, which a sort that is not stable would not ensure.
    for (auto [rank, label] : std::vector<std::pair<int, const char*>>{{3, "C"}, {1, "A"}, {2, "B1"}, {2, "B2"}}) {
        auto l = std::make_shared<SeverityLevel>();
        l->rank = rank;
        l->label = label;
        sev.push_back(l);
    }
    std::vector<QString> texts;
    for (const auto& [v, t] : ed()->_sev_opts()) texts.push_back(t);
    EXPECT_EQ(texts, (std::vector<QString>{"1: A", "2: B1", "2: B2", "3: C"}));
    // One option for each likelihood level, so an empty choice is not part of this list.
    EXPECT_EQ(ed()->_lik_opts().size(), study->risk_matrix->likelihoods.size());

    // A level added to the matrix later is offered without a new bind.
    select(q);
    auto extra = std::make_shared<SeverityLevel>();
    extra->rank = 9;
    extra->label = "Z";
    sev.push_back(extra);
    QComboBox* cb = field(ed()->f_u, "Severity");
    ASSERT_NE(cb, nullptr);
    // Only this form is bound again, not the whole editor. That is enough for the level of rank 9
    // to be listed, and the combo box found above is still the one in use.
    ed()->f_u->bind(hzn::ui::widgets::AnyRecord(q));
    EXPECT_GE(cb->findText("9: Z"), 0);
}

TEST_F(Editors, BadgesFollowTheRanksAndEveryFormEditRefillsTheRow) {
    q->severity = 4;
    q->likelihood = 3;
    select(q);
    // The expected level is worked out from the study's own matrix, so the check holds whatever
    // code and colour the matrix gives to severity 4 and likelihood 3.
    const auto level = hzn::risk::level_for(*study->risk_matrix, 4, 3);
    ASSERT_TRUE(level);
    EXPECT_TRUE(ed()->r_u->text().startsWith("<b>" + level->code + "</b>: "));
    EXPECT_TRUE(ed()->r_u->styleSheet().startsWith("background:" + level->color));
    // Only the unmitigated ranks were set, so the mitigated badge has nothing to rank. The two
    // badges are independent of each other.
    EXPECT_EQ(ed()->r_m->text(), "not ranked");
    EXPECT_EQ(ed()->r_m->styleSheet(), "");

    // A rank picked in the mitigated form: the badge and the grid follow.
    QComboBox* sev_m = field(ed()->f_m, "Severity");
    QComboBox* lik_m = field(ed()->f_m, "Likelihood");
    ASSERT_TRUE(sev_m && lik_m);
    // Options are found by their full "rank: label" text, so this depends on the new study's
    // matrix having levels named Minor and Unlikely at rank 2. Setting the index fires the form's
    // signals as a user's pick would.
    sev_m->setCurrentIndex(sev_m->findText("2: Minor"));
    lik_m->setCurrentIndex(lik_m->findText("2: Unlikely"));
    EXPECT_EQ(q->severity_m, 2);
    EXPECT_EQ(q->likelihood_m, 2);
    EXPECT_NE(ed()->r_m->text(), "not ranked");
    EXPECT_FALSE(ed()->r_m->styleSheet().isEmpty());
    EXPECT_EQ(page->cell_text(q->id, QString("severity_m")), "2");

    // Back to none: "not ranked" without a background.
    q->severity_m.reset();
    ed()->_edited("severity_m");
    EXPECT_EQ(ed()->r_m->text(), "not ranked");
    EXPECT_EQ(ed()->r_m->styleSheet(), "");

    // A remark recomputes the badges and refills the row though no rank changed.
    q->severity = 1;   // changed behind the editor's back
    auto* remarks = ed()->f_fu->findChildren<QPlainTextEdit*>().value(0);
    ASSERT_NE(remarks, nullptr);
    const int touches = ctl->touches;
    remarks->setPlainText("checked on site");
    EXPECT_EQ(q->comments, "checked on site");
    EXPECT_GT(ctl->touches, touches);
    EXPECT_EQ(page->cell_text(q->id, QString("comments")), "checked on site");
    // Likelihood was left at 3, so the badge must now show the level for severity 1 and likelihood
    // 3.
    const auto low = hzn::risk::level_for(*study->risk_matrix, 1, 3);
    EXPECT_TRUE(ed()->r_u->text().startsWith("<b>" + low->code + "</b>"));
}

TEST_F(Editors, TheTypicalIplButtonSitsAtIndexTwoAndAddBlankFillsTheRowsOwnList) {
    select(q);
    // The position in the bar is fixed by this test: inserting another widget before the button in
    // the safeguard table's bar moves it and fails here.
    EXPECT_EQ(ed()->sg->bar->itemAt(2)->widget(), ed()->ipl_btn);
    EXPECT_TRUE(ed()->ipl_btn->toolTip().contains(hzn::library::LOPA_SOURCE));
    ed()->sg->btn_add->click();
    EXPECT_EQ(q->safeguards.size(), 1u);
    // Adding a row is one structural step, not one for each field of the new safeguard.
    EXPECT_EQ(ctl->structurals, 1);
    // Binding again writes nothing.
    const auto before = json();
    // Filling the fields from the record must not be taken for user edits. If it were, merely
    // selecting a row would change the study, which the comparison of the whole JSON text would
    // reveal.
    ed()->bind(*study, q, "hazop");
    EXPECT_EQ(json(), before);
}

// ---------------------------------------------------------------- recommendations

TEST_F(Editors, TypedRecommendationsFollowTheRegisterRules) {
    struct Case {
        const char* typed;
        const char* linked;    // the reference linked afterwards ("" when refused)
        const char* status;
        bool register_grows;
        const char* prelinked;  // a reference linked to q before typing
    };
    // The register holds four entries, and REC-003 and REC-004 share one wording. A leading known
    // reference wins over the words after it. Otherwise the wording is compared with case and runs
    // of white space ignored, so "  install   HIGH level\talarm " finds REC-001. REC-099 is not
    // registered, so the text becomes new entry REC-005. The shared wording is settled by the link
    // the row already has, here REC-004.
    const Case cases[] = {
        {"rec-001", "REC-001", "Linked existing recommendation REC-001.", false, ""},
        {"REC-002: any words after it", "REC-002", "Linked existing recommendation REC-002.", false, ""},
        {"REC-002 and words", "REC-002", "Linked existing recommendation REC-002.", false, ""},
        {"  install   HIGH level\talarm ", "REC-001", "Linked existing recommendation REC-001.", false, ""},
        {"REC-099: add a bypass", "REC-005", "New recommendation REC-005.", true, ""},
        {"A brand new action", "REC-005", "New recommendation REC-005.", true, ""},
        {"Review the procedure", "REC-004", "Linked existing recommendation REC-004.", false, "REC-004"},
        {"REC-001", "REC-001", "Linked existing recommendation REC-001.", false, "REC-001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new study for each case, so that numbering starts at REC-001 again and a new entry is
        // REC-005 each time.
        SetUp();
        rec("Install high level alarm");
        rec("Check relief valve sizing");
        rec("Review the procedure");
        rec("Review the procedure");
        // Links are made before the row is selected, so the editor starts out with them. An empty
        // prelinked matches no reference and leaves the row without links.
        for (const auto& r : study->recommendations)
            if (r->ref == c.prelinked) q->recommendation_ids << r->id;
        select(q);
        const int structurals = ctl->structurals;
        const size_t before = study->recommendations.size();
        ed()->rec_entry->setText(c.typed);
        // The Return key is what commits the entry; setText alone links nothing.
        QTest::keyClick(ed()->rec_entry, Qt::Key_Return);
        EXPECT_EQ(ed()->rec_entry->text(), "");
        EXPECT_EQ(study->recommendations.size(), before + (c.register_grows ? 1 : 0));
        ASSERT_FALSE(ctl->statuses.isEmpty());
        EXPECT_EQ(ctl->statuses.last(), QString::fromUtf8(c.status));
        // One structural step in each case, also when the recommendation was already linked and
        // the list of ids stays as it was.
        EXPECT_EQ(ctl->structurals, structurals + 1);
        ASSERT_EQ(q->recommendation_ids.size(), 1);   // never linked twice
        const auto linked = S::rec_by_id(*study, q->recommendation_ids[0]);
        EXPECT_EQ(linked->ref, c.linked);
        EXPECT_TRUE(rec_lines().value(0).startsWith(linked->ref + "  [Open]  "));
        if (c.register_grows) {
            // The new entry keeps the typed text whole apart from the outer blanks: "REC-099: add
            // a bypass" is stored with its prefix although its reference is REC-005.
            EXPECT_EQ(linked->text, QString::fromUtf8(c.typed).trimmed());
        }
        EXPECT_EQ(page->cell_text(q->id, QString("recommendations")).contains(linked->ref), true);
        EXPECT_TRUE(prompts.of_kind("warning").empty());
    }
}

// Here q has no link to either entry, so unlike the prelinked case above nothing decides between
// REC-001 and REC-002.
TEST_F(Editors, AnAmbiguousWordingIsRefusedAndChangesNothing) {
    rec("Review the procedure");
    rec("Review the procedure");
    select(q);
    const auto before = json();
    ed()->rec_entry->setText("review the PROCEDURE");
    QTest::keyClick(ed()->rec_entry, Qt::Key_Return);
    // The entry is emptied on a refusal too. The typed words are still quoted in the warning and
    // in the status line.
    EXPECT_EQ(ed()->rec_entry->text(), "");
    EXPECT_EQ(json(), before);
    EXPECT_EQ(ctl->reverts, 0);   // nothing to restore: the study did not change
    EXPECT_EQ(ctl->structurals, 0);
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    const auto box = prompts.of_kind("warning")[0];
    EXPECT_EQ(box.title, "Recommendation");
    EXPECT_EQ(box.text, "'review the PROCEDURE' matches more than one recommendation (REC-001, REC-002). Pick it in "
                        "the Recommendations register or type its full wording.");
    EXPECT_EQ(ctl->statuses.last(), box.text);
}

// A controller under which something changes the study between the
// snapshot and the refusal: the refused text must restore the snapshot.
class ChangingController : public FakeController {
public:
    using FakeController::FakeController;
    // The string is taken before the title changes, so it still holds the old title while the live
    // study no longer matches it. The refusal therefore finds a difference and has to revert.
    std::string snapshot() override {
        std::string s = FakeController::snapshot();
        study()->info->title = "changed after the snapshot";
        return s;
    }
};

TEST(RecommendationRefusal, RestoresTheSnapshotOnlyWhenTheStudyChanged) {
    ScriptedPrompter prompts;
    auto s = S::new_study("kept");
    auto n = add_node(*s, "A");
    auto q = add_item(*n, "hazop", "X", {1})->causes[0]->consequences[0];
    S::add_recommendation(*s, "Same words");
    S::add_recommendation(*s, "Same words");
    ChangingController ctl(s);
    // The editor works with a controller alone, without a page or a parent widget, so the refusal
    // can be tested apart from the grid.
    ConsequenceEditor ed(&ctl, nullptr);
    ed.bind(*s, q, "hazop");
    // A null result means that nothing was linked. The capital letter makes no difference, so both
    // entries match.
    EXPECT_EQ(ed.add_rec_text("same words"), nullptr);
    EXPECT_EQ(ctl.reverts, 1);
    // Read through the controller, which holds the study that was restored.
    EXPECT_EQ(ctl.study()->info->title, "kept");
    EXPECT_EQ(prompts.of_kind("warning").size(), 1u);
}

TEST_F(Editors, CompletionListsHoldTheWholeRegisterAndEveryRecordedSafeguard) {
    rec("First");
    rec("Second");
    // The safeguard is put on q2 while q is the row selected below, to show that the list covers
    // the study and not just the bound row.
    auto sg = std::make_shared<Safeguard>();
    sg->text = "High level alarm";
    sg->tag = "LAH-1";
    q2->safeguards.push_back(sg);
    select(q);
    // The lists are gathered when an entry is about to be typed in.
    QFocusEvent focus_in(QEvent::FocusIn);
    // Sent directly, so the handler has run when the call returns and the test does not depend on
    // the window having real focus. One focus event on the safeguard entry fills both lists.
    QApplication::sendEvent(ed()->sg_entry, &focus_in);
    EXPECT_EQ(ed()->rec_model->stringList(), QStringList({"REC-001: First", "REC-002: Second"}));
    EXPECT_EQ(ed()->sg_model->stringList(), QStringList({hzn::tables::safeguard_text(*sg)}));
    // A picked completion links exactly that entry.
    ed()->_rec_picked("REC-002: Second");
    ASSERT_EQ(q->recommendation_ids.size(), 1);
    EXPECT_EQ(q->recommendation_ids[0], study->recommendations[1]->id);
}

TEST_F(Editors, CompletionListsAreGatheredOncePerStudyChangeNotPerBind) {
    rec("First");
    select(q);
    // Setting the strings of the list model resets it, so the number of resets is the number of
    // times the lists were gathered.
    QSignalSpy gathered(ed()->sg_model, &QAbstractItemModel::modelReset);
    QFocusEvent focus_in(QEvent::FocusIn);
    QApplication::sendEvent(ed()->sg_entry, &focus_in);
    EXPECT_EQ(gathered.count(), 1);
    // Binding again, to this row or another, and typing gather nothing.
    select(q2);
    select(q);
    QApplication::sendEvent(ed()->rec_entry, &focus_in);
    // Emitted by hand because setText does not send textEdited; only typing does.
    emit ed()->sg_entry->textEdited("H");
    EXPECT_EQ(gathered.count(), 1);
    // A study change is read at the next keystroke in an entry.
    auto sg = std::make_shared<Safeguard>();
    sg->text = "High level alarm";
    q2->safeguards.push_back(sg);
    // The new safeguard was pushed straight into the record, so touch is what tells of the change.
    // It only makes the lists out of date: the count stays at 1 until the next keystroke.
    ctl->touch();
    EXPECT_EQ(gathered.count(), 1);
    emit ed()->sg_entry->textEdited("Hi");
    EXPECT_EQ(gathered.count(), 2);
    EXPECT_EQ(ed()->sg_model->stringList(), QStringList({hzn::tables::safeguard_text(*sg)}));
    EXPECT_EQ(ed()->rec_model->stringList(), QStringList({"REC-001: First"}));
}

TEST_F(Editors, CopyPasteAndUnlinkOfRecommendations) {
    const auto a = rec("A"), b = rec("B"), c = rec("C");
    q->recommendation_ids = {b->id, a->id};
    // The last id has no register entry. It is kept in the row and copied and pasted like the
    // others, but is not shown in the list.
    q2->recommendation_ids = {c->id, a->id, "no-such-id"};
    select(q2);
    EXPECT_EQ(rec_lines().size(), 2);   // an id without an entry is not listed

    // Unlink with no current item does nothing.
    ed()->recs->setCurrentItem(nullptr);
    ed()->_unlink();
    EXPECT_EQ(q2->recommendation_ids.size(), 3);
    EXPECT_EQ(ctl->structurals, 0);

    // The count comes from the row's ids, not from the visible lines: 3 copied while 2 are listed.
    ed()->_copy_recs();
    EXPECT_EQ(ctl->statuses.last(), "Copied 3 recommendation(s).");
    q2->recommendation_ids.removeAll(a->id);
    EXPECT_EQ(host->rec_clipboard.size(), 3);   // a copy, not the row's own list

    // Pasting back links what the row lost; again, it appends nothing and takes no step.
    ed()->_paste_recs();
    EXPECT_EQ(ctl->statuses.last(), "Pasted 1 recommendation(s).");
    EXPECT_EQ(q2->recommendation_ids, QStringList({c->id, "no-such-id", a->id}));
    const int structurals = ctl->structurals;
    ed()->_paste_recs();
    EXPECT_EQ(ctl->statuses.last(), "Pasted 0 recommendation(s).");
    EXPECT_EQ(ctl->structurals, structurals);

    // Pasting keeps the clipboard's order after what the row has.
    select(q);
    // The row has B, A and the clipboard C, A, B. A and B are skipped as already linked, so only C
    // is added and the row's own order stands: B, A, C.
    host->rec_clipboard = {c->id, a->id, b->id};
    ed()->_paste_recs();
    EXPECT_EQ(q->recommendation_ids, QStringList({b->id, a->id, c->id}));
    EXPECT_EQ(ctl->statuses.last(), "Pasted 1 recommendation(s).");

    // Unlinking removes the link, never the register entry.
    ed()->recs->setCurrentRow(0);
    ed()->_unlink();
    EXPECT_EQ(q->recommendation_ids, QStringList({a->id, c->id}));
    EXPECT_EQ(study->recommendations.size(), 3u);
    EXPECT_EQ(rec_lines().size(), 2);

    // The list item leads back to the recommendation's id, which the host is asked to show.
    ed()->_open_rec(ed()->recs->item(0));
    EXPECT_EQ(host->gotos.last(), a->id);
    ed()->_open_reg();
    EXPECT_EQ(host->went.last(), "recs");
}

// ---------------------------------------------------------------- safeguards and typical IPLs

TEST_F(Editors, TypedSafeguardsReuseWhatIsRecorded) {
    auto known = std::make_shared<Safeguard>();
    known->text = "High level alarm";
    known->tag = "LAH-101";
    known->type = "Alarm + operator response";
    known->claimed_ipl = true;
    known->pfd = 0.1;
    q2->safeguards.push_back(known);
    select(q);
    const QString shown = hzn::tables::safeguard_text(*known);

    struct Case { QString typed; QString text; QString tag; bool ipl; };
    // Typed text is compared with the full display text of recorded safeguards, ignoring case and
    // outer blanks. A match copies text, tag and IPL claim; anything else is kept whole as text
    // with an empty tag, even when it begins like one.
    const Case cases[] = {
        {shown.toUpper(), "High level alarm", "LAH-101", true},        // other capitals: the recorded one
        {"PSV-7 - relief valve to flare", "PSV-7 - relief valve to flare", "", false},   // no tag split off
        {shown, "High level alarm", "LAH-101", true},
        {shown, "High level alarm", "LAH-101", true},                  // a second time: added again
    };
    // The number of safeguards expected on q. It is raised inside the check below, so each case
    // must add exactly one, repeats included.
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ed()->sg_entry->setText("  " + c.typed + " ");
        QTest::keyClick(ed()->sg_entry, Qt::Key_Return);
        ASSERT_EQ(q->safeguards.size(), ++n);
        const auto& added = *q->safeguards.back();
        EXPECT_EQ(added.text, c.text);
        EXPECT_EQ(added.tag, c.tag);
        EXPECT_EQ(added.claimed_ipl, c.ipl);
        // Reuse makes a new record with an id of its own, so the safeguard on q2 and the copy on q
        // stay separate records.
        EXPECT_NE(added.id, known->id);
        EXPECT_EQ(ed()->sg_entry->text(), "");
        EXPECT_EQ(ed()->sg->table->rowCount(), int(n));
    }
    // The failure probability comes over with the copy, though it is not part of the case table.
    EXPECT_EQ(q->safeguards[0]->pfd, 0.1);
    EXPECT_EQ(ctl->structurals, 4);
    EXPECT_TRUE(page->cell_text(q->id, QString("safeguards")).contains("relief valve to flare"));

    // A blank entry adds nothing and keeps its text.
    ed()->sg_entry->setText("   ");
    QTest::keyClick(ed()->sg_entry, Qt::Key_Return);
    EXPECT_EQ(q->safeguards.size(), n);
    EXPECT_EQ(ed()->sg_entry->text(), "   ");
}

// The side panel's edits of a consequence, each refused after it changed the
// study: the warning and the status line say why, and the study is as it was
// before, byte for byte.
TEST_F(Editors, ARefusedPanelEditTakesTheStudyBackWhole) {
    // Presses the first enabled button with this text. Returns false when there is none, so a
    // renamed or disabled button fails the case instead of passing without any edit.
    auto click = [this](const QString& text) {
        for (auto* b : ed()->findChildren<QPushButton*>())
            if (b->text() == text && b->isEnabled()) return b->click(), true;
        return false;
    };
    struct Case {
        const char* title;
        std::function<bool()> act;
    };
    // The actions capture the fixture and read q, study and host when they run. Capturing the
    // records themselves would leave them pointing at the study from before the SetUp in the loop.
    const std::vector<Case> cases = {
        {"Safeguard", [this] {
             ed()->sg_entry->setText("Relief valve PSV-7");
             QTest::keyClick(ed()->sg_entry, Qt::Key_Return);
             return true;
         }},
        {"Unlink", [this, click] {
             ed()->recs->setCurrentRow(0);
             return click("Unlink");
         }},
        {"Paste recs", [this, click] {
             // Entry B, which q does not have yet; pasting the linked entry A would add nothing
             // and so would not reach the refusal.
             host->rec_clipboard = {study->recommendations[1]->id};
             return click("Paste recs");
         }},
        {"LOPA", [click] { return click("Create LOPA"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        // One link is needed for Unlink to have a line to remove, and B is registered only to be
        // pasted.
        q->recommendation_ids = {rec("A")->id};
        rec("B");
        select(q);
        // The prompter outlives SetUp, so without this the warnings of earlier cases would be
        // counted in the check for exactly one.
        prompts.clear();
        const std::string before = json();
        const QString why = QStringLiteral("The study is open read-only.");
        // Set only after the setup, and cleared straight after the action, so that just the edit
        // under test is refused.
        ctl->fail_edit = why;
        ASSERT_TRUE(c.act());
        ctl->fail_edit.clear();
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, c.title);
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(ctl->statuses.contains(why));
        EXPECT_EQ(json(), before);
        EXPECT_EQ(ctl->reverts, 1);
        // The reload is queued, so it is run here, before the next case opens its own study.
        QCoreApplication::processEvents();   // the host reloads the page from the study put back
    }
}

TEST_F(Editors, TypicalIplPickerAddsOneClaimedLayerOrNothing) {
    select(q);
    // The answer is queued before the click, because the prompt is opened and answered while the
    // click is being handled.
    prompts.answer(Answer::cancel());
    ed()->ipl_btn->click();
    EXPECT_TRUE(q->safeguards.empty());
    EXPECT_EQ(ctl->structurals, 0);
    ASSERT_EQ(prompts.of_kind("item").size(), 1u);
    const auto shown = prompts.of_kind("item")[0];
    EXPECT_EQ(shown.title, "Typical IPL");
    EXPECT_EQ(shown.text, "CCPS screening values: verify against the company IPL register:");

    const auto& pick = hzn::library::TYPICAL_IPL[1];
    // The picker offers lines of text, so the answer has to be the exact line that ipl_line makes
    // for this library entry.
    prompts.answer(Answer::with_text(hzn::library::ipl_line(pick)));
    ed()->_typical_ipl();
    ASSERT_EQ(q->safeguards.size(), 1u);
    const auto& sg = *q->safeguards[0];
    EXPECT_EQ(sg.text, pick.name);
    EXPECT_EQ(sg.type, pick.type);
    EXPECT_TRUE(sg.claimed_ipl);
    EXPECT_EQ(sg.pfd, pick.pfd);
    // Name, type and failure probability come from the library entry and the layer is claimed at
    // once, but the tag stays empty for the user to fill in.
    EXPECT_EQ(sg.tag, "");
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(ed()->sg->table->rowCount(), 1);
}

// ---------------------------------------------------------------- LOPA follow-up

TEST_F(Editors, FollowUpLineByLinkAndQraReference) {
    // "link" sets the consequence's pointer to the scenario, "mutual" the scenario's pointer back.
    // Only both together count as analysed: the last row has just the first and reads the same as
    // no link at all.
    struct Case { bool link; bool mutual; const char* qra; const char* line; const char* button; };
    const Case cases[] = {
        {true, true, "", "Analysed in LOPA-001", "Open LOPA"},
        {true, true, "SCN-002", "Analysed in LOPA-001 · QRA ref SCN-002", "Open LOPA"},
        {false, false, "", "No LOPA scenario.", "Create LOPA"},
        {false, false, "SCN-002", "No LOPA scenario. · QRA ref SCN-002", "Create LOPA"},
        {true, false, "", "No LOPA scenario.", "Create LOPA"},   // one-sided
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        if (c.link) {
            auto s = std::make_shared<LopaScenario>();
            s->ref = "LOPA-001";
            // An empty consequence_id makes the link one-sided, while q->lopa_id is set in either
            // case.
            s->consequence_id = c.mutual ? q->id : QString();
            study->lopa.push_back(s);
            q->lopa_id = s->id;
        }
        q->qra_scenario_ref = c.qra;
        select(q);
        EXPECT_EQ(ed()->lopa_lbl->text(), QString::fromUtf8(c.line));
        EXPECT_EQ(ed()->lopa_btn->text(), c.button);
    }
}

TEST_F(Editors, CreateLopaLinksANewScenarioAndOpenLopaChangesNothing) {
    // One-sided link: pressing the button makes a new, mutually linked scenario.
    auto stale = std::make_shared<LopaScenario>();
    stale->ref = "LOPA-007";
    study->lopa.push_back(stale);
    q->lopa_id = stale->id;
    select(q);
    ASSERT_EQ(ed()->lopa_btn->text(), "Create LOPA");
    ed()->lopa_btn->click();
    ASSERT_EQ(study->lopa.size(), 2u);
    // Gives a scenario only when both sides agree, so this also proves that q->lopa_id was moved
    // from the stale scenario to the new one. The stale one stays in the study, hence the size of
    // 2.
    const auto made = S::linked_lopa(*study, *q);
    ASSERT_TRUE(made);
    EXPECT_NE(made, stale);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(host->gotos.last(), made->id);

    // Going to the other row and back binds the editor to q afresh, so the button text is read
    // from the stored link.
    select(q2);
    select(q);
    ASSERT_EQ(ed()->lopa_btn->text(), "Open LOPA");
    const auto before = json();
    ed()->lopa_btn->click();
    EXPECT_EQ(json(), before);
    EXPECT_EQ(ctl->structurals, 1);
    EXPECT_EQ(host->gotos.last(), made->id);
}

// ---------------------------------------------------------------- item and cause editors

TEST_F(Editors, ItemFieldsAreEnabledByMethod) {
    struct Case { const char* method; const char* title; bool gw; bool par; };
    // In these rows the guide word is off only for What-If and the parameter is on only for HAZOP.
    // A method that is not known gives a title without a prefix, which leaves the leading blank in
    // " item".
    const Case cases[] = {
        {"hazop", "HAZOP item", true, true},
        {"whatif", "What-If item", false, false},
        {"hazid", "HAZID item", true, false},
        {"other", " item", true, false},
    };
    auto& ie = *page->ed_item;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // The item is never added to the study: the editor can be bound to a record on its own and
        // takes from the study just the lists it offers.
        auto it = std::make_shared<Item>();
        it->method = c.method;
        it->guideword = "Fire & explosion";
        it->parameter = "Flow";
        ie.bind(*study, it);
        EXPECT_EQ(ie.title->text(), c.title);
        EXPECT_EQ(ie.gw->isEnabled(), c.gw);
        EXPECT_EQ(ie.par->isEnabled(), c.par);
        EXPECT_EQ(ie.gw->currentText(), "Fire & explosion");   // disabled fields still show the values
        EXPECT_EQ(ie.par->currentText(), "Flow");
    }
    // Guide words first, then hazard categories, read from the study at each bind.
    QStringList offered;
    // Empty entries are left out, so the positions compared below count only real choices.
    for (int i = 0; i < ie.gw->count(); ++i)
        if (!ie.gw->itemText(i).isEmpty()) offered << ie.gw->itemText(i);
    const QStringList gws = hzn::lists::guidewords(*study), cats = hzn::lists::hazard_categories(*study);
    EXPECT_EQ(offered.mid(0, gws.size()), gws);
    EXPECT_EQ(offered.mid(gws.size(), cats.size()), cats);
    EXPECT_EQ(ie.title->objectName(), "title");
    EXPECT_EQ(ie.stamp->objectName(), "muted");
}

TEST_F(Editors, ItemAndCauseEditsTouchOnceAndRefillTheMergedCells) {
    // The second call, without a column, is tried only if the row has no "deviation" cell to
    // select.
    ASSERT_TRUE(page->select_cell(item->id, QString("deviation")) || page->select_cell(item->id));
    ASSERT_EQ(page->editors->currentWidget(), page->ed_item);
    const int touches = ctl->touches;
    page->ed_item->txt->setPlainText("Reverse flow through the pump");
    EXPECT_EQ(item->text, "Reverse flow through the pump");
    // One change of the text is exactly one touch; a second would mean that the edit is reported
    // twice.
    EXPECT_EQ(ctl->touches, touches + 1);
    EXPECT_TRUE(page->cell_text(item->id).contains("Reverse flow through the pump"));

    const auto cause = item->causes[0];
    ASSERT_TRUE(page->select_cell(cause->id));
    ASSERT_EQ(page->editors->currentWidget(), page->ed_cause);
    auto* text = page->ed_cause->findChildren<QPlainTextEdit*>().value(0);
    ASSERT_NE(text, nullptr);
    text->setPlainText("Valve closed in error");
    EXPECT_EQ(cause->text, "Valve closed in error");
    EXPECT_EQ(page->cell_text(cause->id), "Valve closed in error");
}

TEST_F(Editors, AfterUndoTheSidePanelEditsTheCurrentStudy) {
    select(q);
    // This pointer is kept across the undo on purpose: the same widget must later write to the new
    // record.
    auto* remarks = ed()->f_fu->findChildren<QPlainTextEdit*>().value(0);
    ASSERT_NE(remarks, nullptr);
    remarks->setPlainText("first");
    ASSERT_EQ(q->comments, "first");
    ctl->undo();
    // The page is bound to the restored study through the event loop, so the checks below would
    // come too early without this.
    QCoreApplication::processEvents();
    ASSERT_NE(ctl->study(), study);   // the study object was replaced
    // Ids survive the undo although the objects do not, so the old q still serves to find its
    // successor.
    const auto now = S::find_row(*ctl->study(), q->id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->consequence->comments, "");
    ASSERT_EQ(ed()->q, now->consequence);   // rebound to the current study's record

    // Had the editor kept the old record, this text would have gone into q, which is no longer
    // part of the study.
    remarks->setPlainText("typed after undo");
    EXPECT_EQ(now->consequence->comments, "typed after undo");
    EXPECT_EQ(page->cell_text(q->id, QString("comments")), "typed after undo");
    ed()->rec_entry->setText("Add a second level switch");
    QTest::keyClick(ed()->rec_entry, Qt::Key_Return);
    ASSERT_EQ(ctl->study()->recommendations.size(), 1u);
    EXPECT_EQ(now->consequence->recommendation_ids.size(), 1);
}

}  // namespace

namespace {

// A custom value of a text column reads the same in the grid cell, the
// formula bar and the side panel's field: a flag as "Yes" or "No".
TEST_F(Editors, ACustomValueReadsTheSameInGridFormulaBarAndField) {
    const auto c = hzn::columns::add_column(*study, "hazop", "Note", "text", "consequence");
    const QString key = c->key;
    // The grid was built before the column was added and needs a rebuild to show it.
    page->rebuild();
    using J = hzn::json;
    const struct {
        J value;
        const char* text;
    } cases[] = {{J(true), "Yes"}, {J(false), "No"}, {J(7), "7"}, {J("plain"), "plain"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value.dump());
        // Values are stored as they are, with their JSON type, in a column declared as text. The
        // flag and the number therefore test how each view turns them into words: true reads
        // "Yes", 7 reads "7".
        q->custom[key.toStdString()] = k.value;
        page->rebuild();
        // The temporary byte array lives until the end of this call, which is as long as the
        // pointer into it is needed.
        select(q, key.toLatin1().constData());
        const int r = page->row_of(q->id).value_or(-1);
        ASSERT_GE(r, 0);
        // The three views are compared with one expected text, so a view with its own way of
        // formatting fails by itself.
        EXPECT_EQ(sheet()->model()->index(r, col(key.toLatin1().constData())).data().toString(), k.text);
        EXPECT_EQ(page->fx->text(), k.text);
        auto* form = ed()->custom->form;
        ASSERT_GE(form->rowCount(), 1);
        // The study has just this one custom column, so its field is in the form's first row.
        auto* edit = qobject_cast<QLineEdit*>(form->itemAt(0, QFormLayout::FieldRole)->widget());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), k.text);
    }
}

TEST_F(Editors, CustomFieldLabelsAreShownAsPlainText) {
    hzn::columns::add_column(*study, "hazop", "<b>Cost</b> & <i>time</i>", "text", "consequence");
    // Selecting the row is enough to give the new column a field; the page is not rebuilt here.
    select(q);
    auto* form = ed()->custom->form;
    ASSERT_GE(form->rowCount(), 1);
    auto* label = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget());
    ASSERT_NE(label, nullptr);
    // A QLabel left to detect the format would render these tags as bold and italic, and the
    // user's label would not read as it was typed.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>Cost</b> & <i>time</i>");
}

}  // namespace
