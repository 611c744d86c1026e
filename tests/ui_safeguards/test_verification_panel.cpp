// The verification panel: showing a bound record, recording it through the
// bound function, refusals, and the same panel over an action.
#include "core/errors.h"
#include "hzn/model.h"
#include "hzn/safeguards.h"
#include "hzn/ui/verification_panel.h"
#include "support/scripted_prompt.h"

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

using hzn::model::Recommendation;
using hzn::model::SafeguardEntry;
using hzn::testing::ScriptedPrompter;
using hzn::ui::VerificationPanel;
using hzn::ui::widgets::AnyRecord;

namespace {

// One call of the bound function, with the object and the four texts in the order of the
// function's arguments. The recorder fills it by position, and since the last four members are all
// QString, changing their order would swap texts without a compile error.
struct Call {
    AnyRecord obj;
    QString state, by, on, note;
};

// Sets the reference and the four verification fields and leaves the rest as constructed. The
// record is shared, so a test keeps its own pointer and can look at the object after the panel was
// bound to it.
std::shared_ptr<SafeguardEntry> entry(const QString& state, const QString& by, const QString& on, const QString& note) {
    auto e = std::make_shared<SafeguardEntry>();
    e->ref = "SG-001";
    e->verification = state;
    e->verified_by = by;
    e->verified_on = on;
    e->verification_note = note;
    return e;
}

// The panel is not handed the prompter, yet its messages land in prompts.shown, so a prompter has
// to exist while the panel is used. It is declared before the panel and therefore outlives it.
class PanelTest : public ::testing::Test {
protected:
    // A recording function that records its calls and refuses while `refuse` is set.
    hzn::ui::verification_panel::RecordFn recorder() {
        // The lambda captures the fixture, so refuse is read at each call and not when the
        // function is bound. A test can bind once, set refuse to get a refusal, then clear it to
        // let the next call through.
        return [this](const AnyRecord& obj, const QString& state, const QString& by, const QString& on,
                      const QString& note) {
            // The throw comes before the push_back, so a refused call leaves no entry in calls.
            if (!refuse.isEmpty()) throw hzn::InvalidValue(refuse);
            calls.push_back({obj, state, by, on, note});
        };
    }
    ScriptedPrompter prompts;
    VerificationPanel panel;
    std::vector<Call> calls;
    QString refuse;
};

TEST_F(PanelTest, IsBuiltUnboundWithEveryStateAndItsLabel) {
    EXPECT_FALSE(panel.obj);
    EXPECT_EQ(panel.intro->objectName(), "muted");
    EXPECT_EQ(panel.btn->text(), "Record verification");
    EXPECT_EQ(panel.btn->objectName(), "primary");
    // An ASSERT, because the loop below uses the combo's row as an index into VERIFICATION and
    // would read past its end if the combo had more rows.
    ASSERT_EQ(panel.state->count(), int(hzn::model::VERIFICATION.size()));
    for (int i = 0; i < panel.state->count(); ++i) {
        const QString s = hzn::model::VERIFICATION[i];
        EXPECT_EQ(panel.state->itemData(i).toString(), s);
        EXPECT_EQ(panel.state->itemText(i), hzn::model::label_of(hzn::model::VERIFICATION_LABEL, s));
    }
    EXPECT_EQ(panel.state->currentIndex(), 0);
    EXPECT_EQ(panel.by->placeholderText(), "Name of the person who verified it");
    EXPECT_EQ(panel.on->placeholderText(), "YYYY-MM-DD");
    EXPECT_EQ(panel.note->placeholderText(), QString::fromUtf8("How it was verified: walk-down, test record, document number \u2026"));
    EXPECT_LE(panel.note->maximumHeight(), 80);
    EXPECT_TRUE(panel.by->text().isEmpty() && panel.on->text().isEmpty() && panel.note->toPlainText().isEmpty());
}

// The wording is chosen by an exact, case-sensitive match: "Action" and an empty text get the
// safeguard wording, as does a panel built without an argument.
TEST(PanelIntro, ActionWordingOnlyForAction) {
    const QString sg = "Verified: the safeguard exists, is in service and does what the study credits it with.";
    struct Case { QString what; QString want; };
    for (const Case& c : std::vector<Case>{{"action", "Verified: the action is implemented and effective."},
                                           {"safeguard", sg}, {"", sg}, {"Action", sg}}) {
        SCOPED_TRACE(c.what.toStdString());
        VerificationPanel p(c.what);
        EXPECT_EQ(p.intro->text(), c.want);
    }
    EXPECT_EQ(VerificationPanel().intro->text(), sg);
}

// Typed text alone is not enough to record. With no object bound, record() returns false, and the
// button ends just as quietly, with neither a signal nor a message.
TEST_F(PanelTest, UnboundButtonDoesNothing) {
    QSignalSpy spy(&panel, &VerificationPanel::recorded);
    panel.by->setText("A. Person");
    EXPECT_FALSE(panel.record());
    panel.btn->click();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
}

TEST_F(PanelTest, BindShowsTheRecordAndUnknownStatesShowTheFirst) {
    auto e = entry("Failed", "J. Smith", "2024-03-01", "Proof test");
    panel.bind(AnyRecord(e), recorder());
    EXPECT_EQ(panel.state->currentData().toString(), "Failed");
    EXPECT_EQ(panel.by->text(), "J. Smith");
    EXPECT_EQ(panel.on->text(), "2024-03-01");
    EXPECT_EQ(panel.note->toPlainText(), "Proof test");
    // Filling the widgets from the record must not count as recording it.
    EXPECT_TRUE(calls.empty());

    // "Checked" is not a state the combo holds, so the panel falls back to row 0 instead of
    // leaving the combo without a current item.
    auto odd = entry("Checked", "", "", "");
    panel.bind(AnyRecord(odd), recorder());
    EXPECT_EQ(panel.state->currentIndex(), 0);
    EXPECT_TRUE(panel.by->text().isEmpty());
    EXPECT_TRUE(panel.on->text().isEmpty());
    EXPECT_TRUE(panel.note->toPlainText().isEmpty());
    EXPECT_EQ(e->verification, "Failed");   // the panel never writes the object
}

TEST_F(PanelTest, RebindingReplacesObjectAndFunction) {
    auto first = entry("Verified", "A", "2024-01-01", "x");
    auto second = entry("", "", "", "");
    QStringList first_calls;
    panel.bind(AnyRecord(first), [&](const AnyRecord&, const QString&, const QString&, const QString&,
                                     const QString&) { first_calls << "first"; });
    // The second bind has to replace the object, the function and the shown texts together. A
    // function left over from the first would put "first" in first_calls, and a leftover text
    // would still show in the name field.
    panel.bind(AnyRecord(second), recorder());
    EXPECT_EQ(panel.state->currentIndex(), 0);
    EXPECT_TRUE(panel.by->text().isEmpty());
    QSignalSpy spy(&panel, &VerificationPanel::recorded);
    panel.btn->click();
    EXPECT_TRUE(first_calls.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].obj == AnyRecord(second));
    EXPECT_EQ(spy.count(), 1);
}

// The panel hands texts over untrimmed, so tidying is left to the bound function. The action test
// further down shows the other half: there " Checker " is stored as "Checker".
TEST_F(PanelTest, RecordHandsOverTheFieldsExactlyAsTyped) {
    auto e = entry("", "", "", "");
    panel.bind(AnyRecord(e), recorder());
    // Looks the row up by the stored state, so the test does not depend on the order of the
    // states.
    panel.state->setCurrentIndex(panel.state->findData("Verified"));
    panel.by->setText("  J. Smith ");
    panel.on->setText(" 2024-05-06");
    panel.note->setPlainText("Walk-down\nphoto 12 ");
    QSignalSpy spy(&panel, &VerificationPanel::recorded);
    EXPECT_TRUE(panel.record());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].obj == AnyRecord(e));
    EXPECT_EQ(calls[0].state, "Verified");
    EXPECT_EQ(calls[0].by, "  J. Smith ");
    EXPECT_EQ(calls[0].on, " 2024-05-06");
    EXPECT_EQ(calls[0].note, "Walk-down\nphoto 12 ");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(panel.by->text(), "  J. Smith ");   // nothing is re-read or cleared
}

// The button needs no bound object and replaces a date that is already there. Parsing the text
// again pins the format that the field's placeholder asks for.
TEST_F(PanelTest, TodayOverwritesTheDate) {
    panel.on->setText("1999-12-31");
    panel.btn_today->click();
    EXPECT_EQ(panel.on->text(), hzn::model::today());
    EXPECT_TRUE(QDate::fromString(panel.on->text(), "yyyy-MM-dd").isValid());
}

TEST_F(PanelTest, RefusalIsShownAndKeepsTheFieldsThenACorrectionRecords) {
    auto e = entry("", "", "", "");
    panel.bind(AnyRecord(e), recorder());
    panel.state->setCurrentIndex(panel.state->findData("Verified"));
    panel.on->setText("2024-02-30");
    QSignalSpy spy(&panel, &VerificationPanel::recorded);
    // This text is what makes recorder() throw. The impossible date typed above is not examined by
    // it and serves to show that the field is kept as it was.
    refuse = "Give the verification date as YYYY-MM-DD.";
    panel.btn->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].title, "Verification");
    EXPECT_EQ(prompts.shown[0].text, refuse);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(panel.on->text(), "2024-02-30");
    EXPECT_EQ(panel.state->currentData().toString(), "Verified");

    // The binding survives a refusal, so the next call goes to the same function. The message
    // count stays at 1, because a successful recording shows nothing.
    refuse.clear();
    panel.on->setText("2024-02-28");
    EXPECT_TRUE(panel.record());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(prompts.shown.size(), 1u);
}

TEST_F(PanelTest, OtherFailuresOfTheButtonStayInsideTheGuard) {
    auto e = entry("", "", "", "");
    // Fails with a plain std::runtime_error instead of hzn::InvalidValue. Qt does not support
    // exceptions that leave a slot, so the button has to turn this one into a warning as well,
    // with the text of what().
    panel.bind(AnyRecord(e), [](const AnyRecord&, const QString&, const QString&, const QString&, const QString&) {
        throw std::runtime_error("disk on fire");
    });
    QSignalSpy spy(&panel, &VerificationPanel::recorded);
    panel.btn->click();   // must not throw out of the slot
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].title, "Verification");
    EXPECT_EQ(prompts.of_kind("warning")[0].text, "disk on fire");
}

// One panel serves any record with the four fields: here an action recorded
// through the register's own rules.
TEST_F(PanelTest, ServesAnActionWithItsOwnRecordingFunction) {
    VerificationPanel p("action");
    auto r = std::make_shared<Recommendation>();
    r->verification = "Verified";
    r->verified_by = "Owner";
    r->verified_on = "2024-01-02";
    // The lambda takes the typed action back out of AnyRecord and passes it to verify() by
    // reference, so it is the rules function and not the panel that changes the record.
    p.bind(AnyRecord(r), [](const AnyRecord& obj, const QString& state, const QString& by, const QString& on,
                            const QString& note) {
        hzn::safeguards::verify(*obj.as<Recommendation>(), state, by, on, note);
    });
    EXPECT_EQ(p.by->text(), "Owner");
    // Three spaces count as no name: verify() refuses, its message reaches the prompter through
    // the panel, and the action keeps "Owner".
    p.by->setText("   ");
    p.btn->click();
    ASSERT_EQ(prompts.of_kind("warning").size(), 1u);
    EXPECT_EQ(prompts.of_kind("warning")[0].text, "Say who verified it.");
    EXPECT_EQ(r->verified_by, "Owner");
    p.by->setText(" Checker ");
    EXPECT_TRUE(p.record());
    EXPECT_EQ(r->verified_by, "Checker");
    EXPECT_EQ(r->verification, "Verified");
}

}  // namespace
