// The LOPA worksheet page: its layout and wiring, the details bound to the
// selected scenario, the typed target and IEF, the result text and verdict,
// and what the page does while it recomputes.
#include "hzn/columns.h"
#include "hzn/lopa.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/tables.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/theme.h"
#include "support/builder.h"
#include "ui_review_panes/page_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace review_test;

namespace {

// Reads the command row as the user sees it, left to right, then triggers every layer entry to
// prove that it is wired to its own kind.
TEST_F(LopaPageTest, CommandRowAndLayerMenu) {
    QStringList texts;
    // Layout positions matter to this test: item 0 holds the commands and item 2 is the grid, so a
    // widget inserted above the grid shifts both checks.
    QWidget* holder = page->layout()->itemAt(0)->widget();
    ASSERT_TRUE(holder);
    QLayout* row = holder->layout();
    ASSERT_TRUE(row);
    for (int i = 0; i < row->count(); ++i) {
        // Spacers have no widget. qobject_cast turns that null into null again, so they are
        // skipped without a special case.
        QWidget* w = row->itemAt(i)->widget();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    }
    EXPECT_EQ(texts, (QStringList{"LOPA worksheet", "New row", "Delete row", "Add layer ▾", "Delete column",
                                  "Columns…", "Details…"}));
    EXPECT_EQ(page->layout()->itemAt(2)->widget(), page->grid);

    QStringList entries;
    for (QAction* a : page->add_layer_btn->menu()->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Enabling condition…", "Conditional modifier…",
                                    "Independent protection layer (IPL)…", "Additional mitigation…"}));
    // Every entry adds a column of its own kind.
    const QStringList kinds{"enabling", "modifier", "ipl", "mitigation"};
    // The index ties three things together: the menu entry, its kind in the list above and the
    // label by which the new column is found.
    for (int i = 0; i < 4; ++i) {
        // The command asks for the column's name as it runs, so the answer has to be waiting
        // before the trigger.
        prompts.answer(Answer::with_text(QString("Layer %1").arg(i)));
        page->add_layer_btn->menu()->actions()[i]->trigger();
        QApplication::processEvents();
        bool found = false;
        for (const auto& c : hzn::columns::layout(*study, "lopa"))
            if (c->label == QString("Layer %1").arg(i)) {
                found = true;
                EXPECT_EQ(c->level, kinds[i]);
                EXPECT_EQ(c->type, "factor");
            }
        EXPECT_TRUE(found) << i;
    }
}

// The button and the pop-up are bound both ways. Each can start the change, and neither may be
// left showing the opposite state.
TEST_F(LopaPageTest, DetailsButtonAndPopupMoveTogether) {
    page->set_details(true);
    EXPECT_TRUE(page->details_popup->isVisible());
    EXPECT_TRUE(page->details_btn->isChecked());
    // Closing the window bypasses the button, so the page has to hear of it and uncheck the
    // button; otherwise the next click would ask to hide what is already hidden.
    page->details_popup->close();   // the window's close button, Esc
    EXPECT_FALSE(page->details_btn->isChecked());
    EXPECT_FALSE(page->details_popup->isVisible());
    page->details_btn->setChecked(true);
    EXPECT_TRUE(page->details_popup->isVisible());
    page->details_btn->setChecked(false);
    EXPECT_FALSE(page->details_popup->isVisible());
}

// The details pop-up fits the screen and stands wholly on it, its form in a
// scroll area.
TEST_F(LopaPageTest, DetailsPopupStandsWithinTheScreen) {
    host->move(0, 0);
    // The host is really shown, because window frames and positions are only meaningful for
    // windows on a screen.
    host->show();
    page->set_details(true);
    QApplication::processEvents();
    // The pop-up's own screen is asked, not the primary one, and only the area left free by task
    // bars and the like counts.
    const QRect avail = page->details_popup->screen()->availableGeometry();
    // The frame includes the title bar and borders. The plain geometry would pass even with the
    // title bar pushed off the top of the screen.
    const QRect shown = page->details_popup->frameGeometry();
    EXPECT_LE(shown.height(), avail.height());
    EXPECT_TRUE(shown.top() >= avail.top() && shown.bottom() <= avail.bottom())
        << shown.y() << "+" << shown.height() << " on a screen " << avail.height() << " high";
    EXPECT_TRUE(page->details_popup->isAncestorOf(page->details));
    // A scroll area puts the widget it scrolls inside its viewport, so this shows that the form
    // really scrolls and is not merely a sibling.
    EXPECT_EQ(page->details->widget()->parentWidget(), page->details->viewport());
}

// With no scenario the editors are disabled and typing is ignored; the page must also come back to
// this state when the scenario it shows leaves the study.
TEST_F(LopaPageTest, EmptyStateAndSelection) {
    page->reload();
    EXPECT_EQ(page->lp, nullptr);
    EXPECT_EQ(result(), "Select a LOPA scenario, or create one from a worksheet consequence (Create LOPA).");
    EXPECT_FALSE(page->en->isEnabled());
    EXPECT_FALSE(page->ipl->isEnabled());
    page->_num("ief_per_yr", "0.5");   // typing without a scenario changes nothing
    EXPECT_EQ(ctl->touches, 0);

    auto a = add("LOPA-001", 0.1, 1e-4);
    auto b = add("LOPA-002", 0.2, 1e-3, "Fire");
    page->reload();
    page->select(b);
    EXPECT_EQ(page->lp, b);
    EXPECT_EQ(page->grid->current(), b);
    EXPECT_TRUE(page->ipl->isEnabled());
    EXPECT_FALSE(page->details_popup->isVisible()) << "select does not open the pop-up";

    // The scenario shown goes from the study (an undo): reload falls back to the empty state.
    auto replaced = std::make_shared<Study>();
    replaced->risk_matrix = hzn::risk::example_matrix();
    ctl->replace_study(replaced);
    page->reload();
    EXPECT_EQ(page->lp, nullptr);
    EXPECT_TRUE(page->target->text().isEmpty());
}

// Follows the hand-off from the worksheet: the scenario is created in the study, the page reloads,
// and only then can it be selected by id.
TEST_F(LopaPageTest, ScenarioSentFromTheWorksheetShowsOnThePage) {
    auto built = hzn::testkit::build_study({.lopa = 0});
    ctl->replace_study(built);
    auto rows = hzn::study::rows(*built).to_vector();
    auto sent = hzn::study::send_to_lopa(*built, {rows[3].consequence->id});
    ASSERT_EQ(sent.size(), 1u);
    // Goes through the host's Page interface, as another page would, instead of the concrete page
    // of the fixture.
    auto* p = dynamic_cast<hzn::ui::host::Page*>(host->page("lopa"));
    ASSERT_TRUE(p);
    p->reload();
    EXPECT_TRUE(p->select_id(sent[0]->id));
    EXPECT_EQ(page->lp, sent[0]);
    EXPECT_EQ(page->grid->current(), sent[0]);
    // An unknown id is reported by the return value, so the caller can tell that nothing was
    // selected.
    EXPECT_FALSE(p->select_id("no such id"));
}

// ---------------------------------------------------------------- typed frequencies

struct NumCase {
    // One text typed into the IEF field, whose stored value starts at 0.1. A case that still
    // expects 0.1 is one where the text was refused.
    const char* name;
    QString text;
    std::optional<double> stored;
    bool touched;
    QString message;   // the "Not applied" message, empty when accepted
};

class TypedIef : public LopaPageTest, public ::testing::WithParamInterface<NumCase> {};

// Blank is a legal entry meaning "not known" and clears the value. Anything else must be a finite
// number above zero, or the old value stays and the verdict is withheld.
TEST_P(TypedIef, StoresOnlyBlankOrValidFrequencies) {
    const NumCase& c = GetParam();
    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    const int before = ctl->touches;
    // Hands over the whole text at once. Typing it key by key would also store the valid prefixes.
    page->_num("ief_per_yr", c.text);
    EXPECT_EQ(lp->ief_per_yr, c.stored);
    // A refused text is not an edit, so it must not mark the study as changed.
    EXPECT_EQ(ctl->touches - before, c.touched ? 1 : 0);
    if (c.message.isEmpty()) {
        EXPECT_FALSE(result().contains("Not applied"));
    } else {
        EXPECT_TRUE(plain().contains("Not applied: " + c.message + ". No verdict until it is corrected."))
            << plain().toStdString();
        EXPECT_FALSE(result().contains("TARGET")) << "no verdict while a typed value is refused";
    }
}

// "inf" and "nan" are refused as words, although many number parsers accept them. Zero and minus
// one do parse and fail the range check, hence the other message. Outer spaces are ignored: " 2e-2
// " stores 0.02, and " x " is quoted back without them.
INSTANTIATE_TEST_SUITE_P(
    Lopa, TypedIef,
    ::testing::Values(NumCase{"blank", "", std::nullopt, true, ""},
                      NumCase{"word", "abc", 0.1, false, "IEF /yr: 'abc' is not a number"},
                      NumCase{"padded", " x ", 0.1, false, "IEF /yr: 'x' is not a number"},
                      NumCase{"zero", "0", 0.1, false, "IEF /yr must be a finite number greater than 0"},
                      NumCase{"negative", "-1", 0.1, false, "IEF /yr must be a finite number greater than 0"},
                      NumCase{"infinite", "inf", 0.1, false, "IEF /yr: 'inf' is not a number"},
                      NumCase{"nan", "nan", 0.1, false, "IEF /yr: 'nan' is not a number"},
                      NumCase{"valid", " 2e-2 ", 0.02, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusals are kept per field. Correcting the IEF removes its message and leaves the target's,
// which still holds back the verdict.
TEST_F(LopaPageTest, TwoRefusalsShowInOrderAndClearOneByOne) {
    auto lp = add("LOPA-001", 0.1, 1e-4);
    show(lp);
    // The two fields fail for different reasons, range and syntax, so the messages cannot be
    // mistaken for each other in the checks below.
    page->_num("ief_per_yr", "0");
    type(page->target, "abc");
    const QString r = plain();
    const auto first = r.indexOf("IEF /yr must be"), second = r.indexOf("Target /yr: 'abc'");
    ASSERT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_TRUE(result().contains(QString("<b style='color:") + hzn::ui::theme::GAP + "'>Not applied"));
    EXPECT_EQ(lp->target_per_yr, 1e-4);
    page->_num("ief_per_yr", "0.3");
    EXPECT_EQ(lp->ief_per_yr, 0.3);
    EXPECT_FALSE(plain().contains("IEF /yr must be"));
    EXPECT_TRUE(plain().contains("Target /yr: 'abc'"));
    EXPECT_EQ(page->target->text(), "abc") << "the typed text stays in view";
}

// Values are stored as they are typed, so an unfinished entry can leave a number nobody meant.
// Leaving the scenario with a refusal still open restores the value from before the typing.
TEST_F(LopaPageTest, LeavingAScenarioPutsBackAFieldWhoseTextWasRefused) {
    auto a = add("LOPA-001", 0.1, 1e-4);
    auto b = add("LOPA-002", 0.5, 1e-3, "Fire");
    show(a);
    type(page->ief, "2e");   // "2" is taken at once, "2e" refused
    ASSERT_EQ(a->ief_per_yr, 2.0);
    const int touches = ctl->touches;
    // Selecting another scenario is what triggers the restore: 0.1 typed over with 2 becomes 0.1
    // again.
    page->select(b);
    EXPECT_EQ(a->ief_per_yr, 0.1) << "no stray value from the accepted keystrokes";
    // Putting the value back is itself a change to the study and is reported once.
    EXPECT_EQ(ctl->touches - touches, 1);
    ASSERT_FALSE(ctl->statuses.isEmpty());
    EXPECT_EQ(ctl->statuses.last(), "IEF /yr not changed: '2e' was not applied.");
    // The field now belongs to the newly selected scenario and shows its 0.5, not the refused text
    // or the restored 0.1.
    EXPECT_EQ(page->ief->text(), hzn::tables::fmt_freq(0.5));

    // A refusal that was corrected leaves the corrected value.
    type(page->target, "2e-3x");
    type(page->target, "2e-3");
    const int t2 = ctl->touches;
    page->select(a);
    EXPECT_EQ(b->target_per_yr, 2e-3);
    // The last text was accepted, so nothing is pending and leaving makes no further change.
    EXPECT_EQ(ctl->touches, t2);
}

// The refusal is still open when the study is swapped. The old scenario is not part of the new
// study, so restoring it would mark the new study as changed for nothing.
TEST_F(LopaPageTest, NothingIsPutBackOnAScenarioOfAReplacedStudy) {
    auto a = add("LOPA-001", 0.1, 1e-4);
    show(a);
    // The "3" is accepted and "3x" refused, which leaves a restore waiting.
    type(page->ief, "3x");
    auto replaced = std::make_shared<Study>();
    replaced->risk_matrix = hzn::risk::example_matrix();
    ctl->replace_study(replaced);
    const int touches = ctl->touches;
    page->reload();
    EXPECT_EQ(ctl->touches, touches);
    EXPECT_EQ(page->lp, nullptr);
}

// ---------------------------------------------------------------- result text

struct ResultCase {
    const char* name;
    // Builds the scenario in the fixture's study, which exists only once the test runs, so the
    // case carries a function and not a finished scenario.
    std::function<Ptr<LopaScenario>(Study&)> make;
    QStringList has;
    QStringList lacks;
};

class ResultLines : public LopaPageTest, public ::testing::WithParamInterface<ResultCase> {};

// Adds the scenario to the study as well as returning it, so it can be shown straight away. An
// empty optional leaves the IEF or the target unset.
Ptr<LopaScenario> scen(Study& st, std::optional<double> ief, std::optional<double> target) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-001";
    lp->group = "Overpressure";
    lp->ief_per_yr = ief;
    lp->target_per_yr = target;
    st.lopa.push_back(lp);
    return lp;
}

// The IPL comes qualified by default, so its PFD takes part in the product whenever it has a
// usable value.
Ptr<LopaScenario> with_ipl(Ptr<LopaScenario> lp, std::optional<double> pfd) {
    lp->ipls.push_back(make_ipl("LAH-101 high level alarm", pfd));
    return lp;
}

TEST_P(ResultLines, ShowTheVerdictOfTheCase) {
    const ResultCase& c = GetParam();
    auto lp = c.make(*study);
    show(lp);
    const QString r = result();
    // These two parts appear whatever the verdict, even when the frequency cannot be worked out.
    EXPECT_TRUE(r.startsWith("IEF ")) << r.toStdString();
    EXPECT_TRUE(r.contains("<b>Mitigated frequency: ")) << r.toStdString();
    for (const QString& s : c.has) EXPECT_TRUE(r.contains(s)) << c.name << " lacks: " << s.toStdString() << "\n" << r.toStdString();
    for (const QString& s : c.lacks) EXPECT_FALSE(r.contains(s)) << c.name << " has: " << s.toStdString();
}

// Taken from the theme, while the met and not-met cases spell out their hex colours and have to be
// edited if those change.
const QString CHECK_COLOUR = hzn::ui::theme::CHECK;

INSTANTIATE_TEST_SUITE_P(
    Lopa, ResultLines,
    ::testing::Values(
        ResultCase{"met_at_ratio_one",
                   [](Study& st) {
                       // 0.1 × 0.01 = 1e-3, exactly the target. A ratio of 1 counts as met, so
                       // this case guards the boundary.
                       return with_ipl(scen(st, 0.1, 1e-3), 0.01);
                   },
                   {"<b style='color:#15803d'>TARGET MET (ratio 1)</b> · None: target met",
                    "× enabling 1 × modifiers 1 × Π PFD 0.01", "Credited: LAH-101 high level alarm",
                    "(set on this scenario)"},
                   {"NOT MET", "UPPER BOUND", "Missing:"}},
        ResultCase{"not_met",
                   [](Study& st) {
                       // 0.1 × 0.015 = 1.5e-3 against 1e-3 gives ratio 1.5, just over the
                       // boundary, and the line adds the level that the engine names for that gap.
                       return with_ipl(scen(st, 0.1, 1e-3), 0.015);
                   },
                   {"<b style='color:#b91c1c'>TARGET NOT MET (ratio 1.5)</b> · " + hzn::lopa::sil_for_rrf(1.5)},
                   {"TARGET MET"}},
        ResultCase{"upper_bound",
                   [](Study& st) {
                       // 0.1 × 0.001 = 1e-4, a tenth of the target. The enabling condition below
                       // has no value and is taken as 1; a probability cannot be higher, so the
                       // real frequency can only be lower, and the verdict says so instead of a
                       // plain "TARGET MET".
                       auto lp = with_ipl(scen(st, 0.1, 1e-3), 0.001);
                       auto p = std::make_shared<Probability>();
                       p->text = "Occupied";
                       lp->enabling.push_back(p);   // no value: a data gap
                       return lp;
                   },
                   {"<b style='color:" + CHECK_COLOUR + "'>TARGET MET AS AN UPPER BOUND (ratio 0.1)</b>",
                    "data gaps: the missing factors were taken as 1", "Missing: "},
                   {"TARGET MET (ratio"}},
        ResultCase{"no_target",
                   [](Study& st) { return scen(st, 0.1, std::nullopt); },
                   {"Target: not set /yr  (not set)",
                    "<b style='color:" + CHECK_COLOUR + "'>NOT ASSESSABLE (NO TARGET)</b> · the frequency is known"},
                   {"TARGET MET", "TARGET NOT MET"}},
        ResultCase{"no_ief",
                   [](Study& st) { return scen(st, std::nullopt, 1e-3); },
                   {"IEF not set /yr", "Mitigated frequency: not known /yr", "Missing: "},
                   {"TARGET", "NOT ASSESSABLE"}},
        ResultCase{"small_pfd_product",
                   [](Study& st) {
                       // The product is tiny and must show as 1e-05, not be rounded away to 0.
                       return with_ipl(scen(st, 0.1, 1e-3), 0.00001);
                   },
                   {"Π PFD 1e-05"},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the refusal this scenario has a verdict, 0.1 × 0.01 = 1e-3 against 1e-4. The text keeps
// showing the stored target but gives no verdict at all.
TEST_F(LopaPageTest, RefusedTextHoldsBackTheVerdictButNotTheStoredValues) {
    auto lp = with_ipl(add("LOPA-001", 0.1, 1e-4), 0.01);
    show(lp);
    page->_num("target_per_yr", "abc");
    const QString r = plain();
    EXPECT_TRUE(r.contains("Target: " + hzn::tables::fmt_freq(1e-4) + " /yr")) << r.toStdString();
    EXPECT_TRUE(r.contains("Not applied: Target /yr: 'abc' is not a number."));
    // The match is case-sensitive, so the "Target:" line does not trip it.
    EXPECT_FALSE(r.contains("TARGET"));
}

// Names and typed texts go into rich text and have to be escaped. Unescaped, <b>PSV</b> would turn
// bold and <i> would disappear from the message.
TEST_F(LopaPageTest, StudyTextInTheResultIsShownAsTyped) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    lp->ipls.push_back(make_ipl("<b>PSV</b> & co", 0.01, false));
    show(lp);
    EXPECT_TRUE(plain().contains("Not credited: <b>PSV</b> & co")) << plain().toStdString();
    page->_num("ief_per_yr", "<i>");
    EXPECT_TRUE(plain().contains("'<i>' is not a number"));
}

TEST_F(LopaPageTest, RecommendationLineListsOnlyExistingReferences) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    auto rec = std::make_shared<hzn::model::Recommendation>();
    rec->ref = "REC-004";
    study->recommendations.push_back(rec);
    // The first id belongs to no recommendation in the study and has to be skipped without
    // spoiling the line.
    lp->recommendation_ids = {"gone", rec->id};
    show(lp);
    EXPECT_TRUE(result().endsWith("<br>Recommendations: REC-004")) << result().toStdString();
    lp->recommendation_ids = {"gone"};
    // The list was changed behind the page's back, so the text has to be recomputed by hand.
    page->_recalc();
    // The line depends on the scenario having ids, not on any of them being found: a single dead
    // id leaves the heading with nothing after it.
    EXPECT_TRUE(result().endsWith("<br>Recommendations: "));
    lp->recommendation_ids.clear();
    page->_recalc();
    EXPECT_FALSE(result().contains("Recommendations:"));
}

// The short text and fill are worked out from the scenario passed in, without selecting it. 0.1 ×
// 0.015 over 1e-3 gives "×1.5"; without an IEF there is no ratio and therefore no fill.
TEST_F(LopaPageTest, ShortResultTextAndFill) {
    auto met = with_ipl(add("LOPA-001", 0.1, 1e-3), 0.01);
    auto gap = with_ipl(add("LOPA-002", 0.1, 1e-3), 0.015);
    auto none = add("LOPA-003", std::nullopt, 1e-3);
    EXPECT_EQ(page->_result_text(*met), "Target met");
    EXPECT_EQ(page->_result_color(*met), "#c7ecc7");
    EXPECT_EQ(page->_result_text(*gap), "Gap ×1.5");
    EXPECT_EQ(page->_result_color(*gap), "#f6c2bf");
    EXPECT_EQ(page->_result_text(*none), "Incomplete");
    EXPECT_EQ(page->_result_color(*none), "");
}

// ---------------------------------------------------------------- recompute and rebuild

TEST_F(LopaPageTest, RebuildAfterAnEditInTheDetailsKeepsTheFieldBeingTyped) {
    // Both scenarios take their impact event from the consequence text: an
    // edit of it regroups them, and the grid rebuilds.
    auto a = add("LOPA-001", 0.1, 1e-3, "");
    // The empty group is what makes the grid fall back on the consequence text, so both scenarios
    // share one heading until the text changes.
    auto b = add("LOPA-002", 0.1, 1e-3, "");
    a->consequence_text = b->consequence_text = "Tank overflow";
    show(a);
    ASSERT_EQ(page->grid->tree->topLevelItemCount(), 1);
    auto edits = page->form->findChildren<QPlainTextEdit*>();
    ASSERT_GE(edits.size(), 2);
    // The second text field of the form in creation order. The check below it stops the test if
    // the form is rearranged.
    QPlainTextEdit* field = edits[1];
    ASSERT_EQ(field->toPlainText(), "Tank overflow");
    QTextCursor cur = field->textCursor();
    // Position 4 lies between "Tank" and the space. An insertion in the middle reveals a lost
    // cursor, which one at the end could hide.
    cur.setPosition(4);
    field->setTextCursor(cur);
    field->insertPlainText("X");
    EXPECT_EQ(a->consequence_text, "TankX overflow");
    EXPECT_EQ(page->grid->tree->topLevelItemCount(), 2) << "the groups changed: the grid rebuilt";
    EXPECT_EQ(field->toPlainText(), "TankX overflow");
    // Filling the field again from the model would send the cursor to the start, and the next key
    // would land in the wrong place.
    EXPECT_EQ(field->textCursor().position(), 5) << "the cursor stays where the user types";
    EXPECT_EQ(page->lp, a);
    EXPECT_EQ(page->grid->current(), a);
}

// An edit in a details table must reach the model and the result text without a reload.
TEST_F(LopaPageTest, EditsInTheTablesRecomputeTheVerdict) {
    auto lp = with_ipl(add("LOPA-001", 0.1, 1e-3), 0.01);
    show(lp);
    ASSERT_TRUE(result().contains("TARGET MET (ratio 1)"));
    auto* pfd = page->ipl->table->item(0, 2);
    ASSERT_TRUE(pfd);
    // Setting the item's text counts as an edit of the cell. The frequency becomes 0.1 × 0.1 =
    // 1e-2, ten times the target.
    pfd->setText("0.1");
    EXPECT_EQ(lp->ipls[0]->pfd, 0.1);
    EXPECT_TRUE(result().contains("TARGET NOT MET (ratio 10)")) << result().toStdString();
}

// ---------------------------------------------------------------- the IPL table

struct CreditCase {
    // One IPL and how its Credited cell should look. An empty fill means no background brush at
    // all, not a white one.
    const char* name;
    std::optional<double> pfd;
    bool qualified;
    bool clear_basis;
    QString credited;
    QString fill;
    QString answer;
};

class IplCredit : public LopaPageTest, public ::testing::WithParamInterface<CreditCase> {};

// Credit needs the three answers, a basis and a usable PFD. The highlight marks an IPL that falls
// short, while the answer columns go on showing what was recorded.
TEST_P(IplCredit, CreditedColumnAndItsFill) {
    const CreditCase& c = GetParam();
    auto lp = add("LOPA-001", 0.1, 1e-3);
    auto i = make_ipl("SIF-1", c.pfd, c.qualified);
    // Cleared on the object before the page sees it, so the table has to work the credit out from
    // the state and cannot rely on an edit to tell it.
    if (c.clear_basis) i->basis.clear();
    lp->ipls.push_back(i);
    show(lp);
    EXPECT_EQ(cell(page->ipl, 0, 6), c.credited);
    auto* item = page->ipl->table->item(0, 6);
    ASSERT_TRUE(item);
    if (c.fill.isEmpty())
        EXPECT_EQ(item->background().style(), Qt::NoBrush);
    else
        EXPECT_EQ(item->background().color(), QColor(c.fill));
    for (int col = 3; col <= 5; ++col) EXPECT_EQ(cell(page->ipl, 0, col), c.answer);
}

// Each case but the first drops one requirement. A PFD of 0 is treated like a missing one: as a
// factor it would bring the mitigated frequency to zero whatever the other values are.
INSTANTIATE_TEST_SUITE_P(Lopa, IplCredit,
                         ::testing::Values(CreditCase{"qualified", 0.01, true, false, "Yes", "", "Yes"},
                                           CreditCase{"basis_cleared", 0.01, true, true, "No", "#fbe7c6", "Yes"},
                                           CreditCase{"zero_pfd", 0.0, true, false, "No", "#fbe7c6", "Yes"},
                                           CreditCase{"no_pfd", std::nullopt, true, false, "No", "#fbe7c6", "Yes"},
                                           CreditCase{"unanswered", 0.01, false, false, "No", "#fbe7c6",
                                                      "Not confirmed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LopaPageTest, FactorTablesShowTheirColumns) {
    QStringList heads, widths;
    for (int c = 0; c < page->en->table->columnCount(); ++c)
        heads << page->en->table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(heads, (QStringList{"Description", "Probability", "Basis"}));
    EXPECT_EQ(page->mo->table->columnCount(), 3);
    EXPECT_EQ(page->en->table->columnWidth(0), 220);
    EXPECT_EQ(page->en->table->columnWidth(1), 80);
    QStringList ipl_heads;
    for (int c = 0; c < page->ipl->table->columnCount(); ++c)
        ipl_heads << page->ipl->table->horizontalHeaderItem(c)->text();
    // Other tests reach these cells by number: 2 for the PFD, 3 to 5 for the answers, 6 for the
    // credit and 7 for the basis. A column moved here breaks them too.
    EXPECT_EQ(ipl_heads, (QStringList{"IPL", "Type", "PFD", "Indep.", "Specific", "Auditable", "Credited", "Basis"}));
}

// The choices come from the study's own risk matrix, so they have to be filled again when a
// scenario is bound and not once when the page is built.
TEST_F(LopaPageTest, SeverityChoicesFollowTheMatrix) {
    auto lp = add("LOPA-001", 0.1, 1e-3);
    show(lp);
    auto* cb = page->form->findChild<QComboBox*>();
    ASSERT_TRUE(cb);
    EXPECT_GE(cb->findText("3: Moderate"), 0);
    auto replaced = hzn::risk::example_matrix();
    // Keeps the two lowest entries. Index 1 is severity 2, since the labels count from 1.
    replaced->severities.resize(2);
    replaced->severities[1]->label = "Serious";
    study->risk_matrix = replaced;
    // The matrix was swapped directly in the study, so binding the scenario again is what makes
    // the list refresh.
    page->_sel(lp);
    EXPECT_GE(cb->findText("2: Serious"), 0);
    EXPECT_LT(cb->findText("3: Moderate"), 0);
}

}  // namespace

// ---------------------------------------------------------------- an IPL's type places it

namespace {

// A safeguard type of the list, printed as text.
struct SafeguardType {
    // A type of its own for the test parameter, so that PrintTo below can be found for it and
    // failures show readable text.
    QString text;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type.
void PrintTo(const SafeguardType& t, std::ostream* os) { *os << t.text.toStdString(); }

// Takes the model's own list, so a safeguard type added there gets its test without a change here.
std::vector<SafeguardType> safeguard_types() {
    std::vector<SafeguardType> out;
    for (const QString& t : hzn::model::SAFEGUARD_TYPES) out.push_back({t});
    return out;
}

// Chooses a text in the drop-down editor of a cell, then leaves the cell,
// which commits it, as a user does.
bool pick_in_cell(QTableWidget* t, int r, int c, const QString& text) {
    // The cell is made current first, so that moving away afterwards is a real change of cell and
    // closes the editor.
    t->setCurrentCell(r, c);
    t->editItem(t->item(r, c));
    auto* box = qobject_cast<QComboBox*>(t->indexWidget(t->model()->index(r, c)));
    // No combo box means that the cell did not open a drop-down editor; the caller decides how to
    // report that.
    if (!box) return false;
    box->setCurrentText(text);
    // Any other cell of the row will do: column 1 when editing column 0, otherwise column 0.
    t->setCurrentCell(r, c == 0 ? 1 : 0);
    return true;
}

class IplTypeSlot : public LopaPageTest, public ::testing::WithParamInterface<SafeguardType> {
protected:
    // Add IPL in the details, its text, its type chosen from the list, its PFD.
    Ptr<IPL> add_ipl(const QString& text, const QString& type, const QString& pfd) {
        // Appends a blank IPL to the scenario and a row to the table, so the last row and the last
        // entry are the same IPL.
        page->ipl->add();
        const int r = page->ipl->table->rowCount() - 1;
        page->ipl->table->item(r, 0)->setText(text);
        // EXPECT and not ASSERT, since GoogleTest's fatal checks return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(pick_in_cell(page->ipl->table, r, 1, type));
        page->ipl->table->item(r, 2)->setText(pfd);
        return page->lp->ipls.back();
    }
    // Finds the value part of a factor column, which shares its key with the column's other parts.
    // Gives -1 when the grid does not have it.
    int grid_col(const QString& key) const {
        for (int i = 0; i < int(page->grid->_cols.size()); ++i)
            if (page->grid->_cols[i]->key == key && page->grid->_parts[i] == QString("value")) return i;
        return -1;
    }
    // The "other" column is looked up by key alone, without asking for a value part. A missing row
    // or column gives an empty string, so a test that expects text fails instead of crashing.
    QString grid_text(const Ptr<LopaScenario>& lp, const QString& key) const {
        const int c = key == "other" ? [&] {
            for (int i = 0; i < int(page->grid->_cols.size()); ++i)
                if (page->grid->_cols[i]->key == key) return i;
            return -1;
        }() : grid_col(key);
        auto* item = page->grid->_index.value(lp->id);
        return item && c >= 0 ? item->text(c) : QString();
    }
};

}  // namespace

TEST_P(IplTypeSlot, TheTypeChosenInTheDetailsPlacesTheIplInItsColumn) {
    const QString type = GetParam().text;
    // The expected column comes from the engine's own mapping, with f_addl for types it does not
    // place. The test therefore checks that the table follows the engine, whatever the mapping is.
    const QString slot = hzn::lopa::slot_for_type(type, "f_addl");
    auto lp = add("LOPA-001", 0.1, 1e-4);
    show(lp);
    auto i = add_ipl("Layer under test", type, "0.1");
    EXPECT_EQ(i->type, type);
    EXPECT_EQ(i->slot, slot);
    EXPECT_EQ(i->pfd, 0.1);
    // The grid shows it in that column, not under Other factors.
    hzn::columns::find(*study, "lopa", slot)->visible = true;
    // The column was switched on directly in the study, so the grid has to be rebuilt before its
    // cells can be read.
    page->reload();
    EXPECT_EQ(grid_text(lp, slot), "0.1");
    EXPECT_FALSE(grid_text(lp, "other").contains("Layer under test")) << grid_text(lp, "other").toStdString();
    // The saved file names the column.
    const json saved = json::parse(hzn::store::study_json(*study));
    // The slot has to be saved, or the IPL would lose its column when the study is opened again.
    EXPECT_EQ(saved["lopa"][0]["ipls"][0]["slot"], slot.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Lopa, IplTypeSlot, ::testing::ValuesIn(safeguard_types()),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "SIF /
                             // SIS" becomes "SIFSIS". The types must still differ once the other
                             // characters are dropped.
                             std::string n;
                             for (QChar ch : info.param.text)
                                 if (ch.isLetterOrNumber()) n += char(ch.toLatin1());
                             return n;
                         });

// A column holds one IPL of a scenario. A changed type moves the IPL to a free column; if the
// column is taken, the newcomer gets no slot and the holder is not pushed out.
TEST_F(LopaPageTest, ChangingAnIplsTypeMovesItAndATakenColumnLeavesItUnderOtherFactors) {
    auto lp = add("LOPA-001", 0.1, 1e-4);
    show(lp);
    page->ipl->add();
    QTableWidget* t = page->ipl->table;
    ASSERT_TRUE(pick_in_cell(t, 0, 1, "BPCS control"));
    auto first = lp->ipls[0];
    EXPECT_EQ(first->slot, "f_bpcs");
    ASSERT_TRUE(pick_in_cell(t, 0, 1, "SIF / SIS"));
    EXPECT_EQ(first->slot, "f_sif") << "a changed type moves the IPL";
    // A second IPL of a column already held goes under Other factors, as
    // the hand-off from the worksheet does.
    page->ipl->add();
    ASSERT_TRUE(pick_in_cell(t, 1, 1, "SIF / SIS"));
    EXPECT_EQ(lp->ipls[1]->slot, "");
    // The first IPL must keep its place when a second one asks for the same column.
    EXPECT_EQ(first->slot, "f_sif");
    // Clearing the type keeps the column.
    ASSERT_TRUE(pick_in_cell(t, 0, 1, ""));
    EXPECT_EQ(first->slot, "f_sif");
}

// ---------------------------------------------------------------- typing along a row of the grid

// A scenario sent from the worksheet: click its IEF cell, type a value, Tab,
// type on: the second value lands in the next cell to the right, the impact
// event is untouched and the grid stays scrolled where it was.
TEST_F(LopaPageTest, TabAfterAValueGoesOnToTheNextCellOfTheRow) {
    // The IEF starts empty, so the value found at the end can only come from the keys typed here.
    auto lp = add("LOPA-001", std::nullopt, 1e-4);
    const QString group = lp->group;
    // Narrow enough that the grid has to scroll sideways; the check on the scroll position below
    // depends on it.
    host->resize(900, 700);
    host->show();
    page->reload();
    QApplication::processEvents();
    auto* grid = page->grid;
    int ief = -1;
    for (int i = 0; i < int(grid->_cols.size()); ++i)
        if (grid->_cols[i]->key == "ief") ief = i;
    ASSERT_GT(ief, 0);
    ASSERT_LT(ief + 1, int(grid->_cols.size()));
    // Kept so that the entry typed later can be looked up by this column's key and level.
    const auto next = grid->_cols[ief + 1];
    ASSERT_EQ(next->type, "factor") << "the first factor column follows the IEF";
    ASSERT_EQ(grid->_parts[ief + 1], QString("value"));
    QTreeWidgetItem* item = grid->_index.value(lp->id);
    ASSERT_TRUE(item);
    const QModelIndex cell = grid->tree->indexFromItem(item, ief);
    QScrollBar* hbar = grid->tree->horizontalScrollBar();
    // Brings the IEF column into view some way in from the left edge, which leaves a scroll
    // position that a jump back to the start would visibly change.
    hbar->setValue(grid->tree->header()->sectionPosition(ief) - 300);
    QApplication::processEvents();
    const int scrolled = hbar->value();
    ASSERT_GT(scrolled, 0) << "the IEF column lies beyond the first view";

    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // tree itself.
    QTest::mouseClick(grid->tree->viewport(), Qt::LeftButton, {}, grid->tree->visualRect(cell).center());
    ASSERT_EQ(grid->tree->currentIndex(), cell);
    // The first key goes to the tree, not to an editor: it must open one and not be lost. The rest
    // goes to whatever has the focus then, and a stored 0.1 proves that all the characters
    // arrived.
    QTest::keyClicks(grid->tree, "0");
    QWidget* ed = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed));
    QTest::keyClicks(ed, ".1");
    QTest::keyClick(ed, Qt::Key_Tab);
    // Several rounds, because handling one queued event can queue another before the next editor
    // is open.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(lp->ief_per_yr, 0.1);
    EXPECT_EQ(grid->tree->currentIndex().column(), ief + 1);
    EXPECT_EQ(hbar->value(), scrolled);

    // The focus is asked for again, since the first editor was closed by Tab and its pointer must
    // not be used any more.
    QWidget* ed2 = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(ed2)) << "Tab opened the next cell's editor";
    // One text fills both parts of the entry: the leading number becomes the value and the rest
    // the description.
    QTest::keyClicks(ed2, "0.5 Time at risk");
    QTest::keyClick(ed2, Qt::Key_Return);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Reads the entry back through the engine by the column's key, which shows that it was stored
    // in that column and not merely displayed there.
    auto e = hzn::lopa::slot_entry(*lp, next->key, next->level);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.value(), 0.5);
    EXPECT_EQ(e.text(), "Time at risk");
    EXPECT_EQ(lp->group, group);
    EXPECT_EQ(page->lp, lp) << "the details show the scenario";
    // Storing the second value refreshes the grid as well, and that must not scroll it back
    // either.
    EXPECT_EQ(hbar->value(), scrolled);
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}
