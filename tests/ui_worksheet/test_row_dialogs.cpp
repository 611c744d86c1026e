// The add-items and split-rows forms: library entries per method, entries
// already in the node, the filter, the items returned, and the split form's
// kinds, default and "Below:" line.
#include "hzn/library.h"
#include "hzn/lists.h"
#include "hzn/study.h"
#include "hzn/ui/row_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <gtest/gtest.h>

using namespace hzn::model;
using hzn::ui::worksheet::AddItemsDialog;
using hzn::ui::worksheet::ExistingItems;
using hzn::ui::worksheet::InsertRowsDialog;
using hzn::ui::worksheet::SplitRowsDialog;

namespace {

// Replaces the libraries of a new study with four deviations and two hazards, so the tests can
// rely on fixed positions and labels. The entries cover the label forms: a name that starts with
// its guide word ("No flow"), one that doesn't ("Other: Leak to drain"), empty names, and a hazard
// without a category.
Ptr<Study> small_study() {
    auto s = hzn::study::new_study("t");
    auto& devs = s->config->deviations;
    devs.clear();
    // The two empty names make the label come from guide word and parameter: More with Pressure
    // reads "High pressure", More with Viscosity reads "More viscosity".
    for (auto [g, p, n] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"No", "Flow", "No flow"}, {"Other", "Flow", "Leak to drain"}, {"More", "Pressure", ""},
             {"More", "Viscosity", ""}}) {
        auto d = std::make_shared<DeviationDef>();
        d->guideword = g;
        d->parameter = p;
        d->name = n;
        devs.push_back(d);
    }
    auto& hz = s->config->hazards;
    hz.clear();
    for (auto [c, h] : std::vector<std::pair<const char*, const char*>>{{"Fire", "Pool fire"}, {"", "Dropped load"}}) {
        auto d = std::make_shared<HazardDef>();
        d->category = c;
        d->hazard = h;
        hz.push_back(d);
    }
    return s;
}

// Reads the labels in list order, hidden entries included; shown() below leaves those out.
QStringList texts(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}
// isHidden() is the entry's own flag, so the filter can be tested without putting the dialog on
// screen.
QStringList shown(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        if (!l->item(i)->isHidden()) out << l->item(i)->text();
    return out;
}

// An entry is marked when an item has the same guide word and the same text, compared exactly. In
// the first case "leak to drain" and "High pressure " leave their entries unmarked, and in the
// second an item "No flow" with an empty guide word doesn't mark No / No flow.
TEST(AddItems, EntriesAndTheAlreadyInNodeMarkPerMethod) {
    auto s = small_study();
    struct Case {
        const char* method;
        ExistingItems existing;
        QStringList want;
    };
    // For hazid the first half of the pair is the category. An empty category is a value like any
    // other: it matches an item with an empty guide word, and the label keeps its colon.
    const std::vector<Case> cases = {
        {"hazop",
         {{"No", "No flow"}, {"Other", "leak to drain"}, {"More", "High pressure "}},   // case and blank differ
         {"No flow   (already in node)", "Other: Leak to drain", "High pressure", "More viscosity"}},
        {"hazop", {{"", "No flow"}}, {"No flow", "Other: Leak to drain", "High pressure", "More viscosity"}},
        {"hazid",
         {{"Fire", "Pool fire"}, {"", "Dropped load"}},
         {"Fire: Pool fire   (already in node)", ": Dropped load   (already in node)"}},
        {"hazid", {{"Explosion", "Pool fire"}}, {"Fire: Pool fire", ": Dropped load"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        AddItemsDialog d(nullptr, c.method, c.existing, s.get());
        EXPECT_EQ(texts(d.list), c.want);
        // The mark is information and not a lock: marked entries stay tickable, and they start
        // unticked like the rest.
        for (int i = 0; i < d.list->count(); ++i) {
            EXPECT_TRUE(d.list->item(i)->flags() & Qt::ItemIsUserCheckable);
            EXPECT_EQ(d.list->item(i)->checkState(), Qt::Unchecked);
        }
    }
    // What-If: a prompt is marked by any item with exactly that text.
    const QStringList prompts = hzn::lists::get_list(*s, "whatif_prompts");
    // The prompts come from the study's own list, which small_study() leaves alone; prompts[0]
    // below needs at least one.
    ASSERT_FALSE(prompts.isEmpty());
    AddItemsDialog w(nullptr, "whatif", {{"", prompts[0]}}, s.get());
    EXPECT_EQ(w.windowTitle(), "Add What-If items");
    EXPECT_EQ(w.list->item(0)->text(), prompts[0] + "   (already in node)");
    EXPECT_EQ(w.list->count(), prompts.size());
}

// items() walks the list from top to bottom and puts the typed entry last, whatever the order of
// ticking.
TEST(AddItems, TickedAndTypedEntriesBecomeItemsInListOrder) {
    auto s = small_study();
    AddItemsDialog d(nullptr, "hazop", {{"No", "No flow"}}, s.get());
    // Ticked from the bottom up (2, 1, 0), while the result is expected as 0, 1, 2.
    d.list->item(2)->setCheckState(Qt::Checked);
    d.list->item(1)->setCheckState(Qt::Checked);
    d.list->item(0)->setCheckState(Qt::Checked);   // already in node: added again
    // With "other" just "Other: Leak to drain" stays visible, yet the ticked entries 0 and 2 are
    // returned too.
    d.filter->setText("other");                   // hidden entries still count
    d.free->setText("  Loss of seal flush  ");
    const auto items = d.items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->text, "No flow");
    EXPECT_EQ(items[1]->text, "Leak to drain");
    EXPECT_EQ(items[1]->guideword, "Other");
    // This entry has no name of its own, so the item's text must be the derived one that the label
    // shows.
    EXPECT_EQ(items[2]->text, hzn::library::deviation_name("More", "Pressure"));
    EXPECT_EQ(items[2]->parameter, "Pressure");
    EXPECT_EQ(items[3]->text, "Loss of seal flush");
    EXPECT_EQ(items[3]->method, "hazop");
    // A typed entry has no library pair behind it, so guide word and parameter keep the values of
    // a default-constructed Item.
    EXPECT_EQ(items[3]->guideword, Item().guideword);
    EXPECT_EQ(items[3]->parameter, Item().parameter);
    for (const auto& it : items) EXPECT_EQ(it->method, "hazop");

    AddItemsDialog h(nullptr, "hazid", {}, s.get());
    h.list->item(0)->setCheckState(Qt::Checked);
    // Typed text is trimmed first, so blanks alone add nothing and the ticked hazard is the sole
    // item.
    h.free->setText("   ");
    const auto hz = h.items();
    ASSERT_EQ(hz.size(), 1u);
    EXPECT_EQ(hz[0]->method, "hazid");
    // A hazard's category is stored in the item's guideword field, which is also what the
    // already-in-node comparison uses.
    EXPECT_EQ(hz[0]->guideword, "Fire");
    EXPECT_EQ(hz[0]->text, "Pool fire");
}

// The filter looks at the label and not at the fields behind it: "flow" doesn't find "Other: Leak
// to drain", although its parameter is Flow.
TEST(AddItems, FilterMatchesLabelsWithTheMarkInAnyCase) {
    auto s = small_study();
    AddItemsDialog d(nullptr, "hazop", {{"No", "No flow"}, {"More", "More viscosity"}}, s.get());
    struct Case { const char* filter; QStringList want; };
    const std::vector<Case> cases = {
        {"ALREADY", {"No flow   (already in node)", "More viscosity   (already in node)"}},
        {"flow", {"No flow   (already in node)"}},
        {" flow", {"No flow   (already in node)"}},   // the blank is part of the filter
        {" high", {}},                                   // never matches at the start
        {"", texts(d.list)},
    };
    // The same dialog serves the cases in turn, so a new filter must also bring back what the
    // previous one hid; the empty filter at the end restores the full list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        d.filter->setText(c.filter);
        EXPECT_EQ(shown(d.list), c.want);
    }
}

TEST(AddItems, WithoutAStudyTheDefaultLibrariesAreOffered) {
    AddItemsDialog d(nullptr, "hazop", {});
    EXPECT_EQ(d.list->count(), int(hzn::lists::default_deviations().size()));
    EXPECT_EQ(d.windowTitle(), "Add HAZOP items");
}

// Each side is 560 pixels or 85 % of the available screen, whichever is less. On 800 x 600 the
// width is min(560, 680) = 560 and the height min(560, 510) = 510.
TEST(RowDialogs, SizesKeepToTheScreen) {
    const QRect avail = QApplication::primaryScreen()->availableGeometry();
    AddItemsDialog d(nullptr, "hazid", {});
    EXPECT_EQ(d.width(), std::min(560, int(avail.width() * 0.85)));
    EXPECT_EQ(d.height(), std::min(560, int(avail.height() * 0.85)));
}

// The default is looked up among the offered kinds, and an unknown one falls back to the first.
// With {"full", "cause"} and "cause" the second entry is current.
TEST(SplitRows, KindsDefaultAndCarry) {
    const QStringList all = {"deviation", "full", "cause", "consequence"};
    struct Case { QStringList kinds; const char* def; const char* current; };
    const std::vector<Case> cases = {
        {all, "consequence", "Consequences (under the cause)"},
        {all, "deviation", "Deviations / items (same guide word)"},
        {all, "nonsense", "Deviations / items (same guide word)"},
        {{"deviation"}, "deviation", "Deviations / items (same guide word)"},
        {{"full", "cause"}, "cause", "Causes (under the deviation)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        SplitRowsDialog d(nullptr, c.kinds, c.def);
        EXPECT_EQ(d.kind->count(), c.kinds.size());
        EXPECT_EQ(d.kind->currentText(), c.current);
        // The combo box shows a label but carries the kind's key as item data; callers read the
        // key.
        EXPECT_EQ(d.kind->itemData(0).toString(), c.kinds[0]);
        EXPECT_FALSE(d.carry->isChecked());
        EXPECT_EQ(d.count->value(), 1);
        EXPECT_EQ(d.windowTitle(), "Split into rows");
    }
    InsertRowsDialog d(nullptr, all, "full");
    // The spin box clamps to its range of 1 to 500, so 0 becomes 1 and 501 becomes 500.
    d.count->setValue(0);
    EXPECT_EQ(d.count->value(), 1);
    d.count->setValue(501);
    EXPECT_EQ(d.count->value(), 500);
    // No anchor text: the form starts with "New rows".
    auto* form = qobject_cast<QFormLayout*>(d.layout());
    ASSERT_NE(form, nullptr);
    auto* first = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "New rows");
}

// The anchor text is cut to 120 characters and shown as rich text, so markup in it must appear
// literally. A character outside the BMP takes two QChars: a cut at 120 QChars would keep 60 of
// them instead of 120.
TEST(SplitRows, BelowLineIsCutAndEscaped) {
    struct Case { QString anchor; QString want; };
    const QString long_text = QString(150, QChar('x'));
    const QString astral = QString::fromUtf8("\U0001F525").repeated(130);   // outside the BMP: counted once each
    const std::vector<Case> cases = {
        {long_text, "Below: <b>" + QString(120, QChar('x')) + "</b>"},
        {"<img src=x> & more", "Below: <b>&lt;img src=x&gt; &amp; more</b>"},
        {astral, "Below: <b>" + QString::fromUtf8("\U0001F525").repeated(120) + "</b>"},
    };
    for (const auto& c : cases) {
        SplitRowsDialog d(nullptr, {"deviation"}, "deviation", c.anchor);
        // findChild() without a name returns the first label it finds, so this relies on the
        // "Below:" line coming before the form's other labels.
        auto* below = d.findChild<QLabel*>();
        ASSERT_NE(below, nullptr);
        EXPECT_EQ(below->text(), c.want);
        EXPECT_TRUE(below->wordWrap());
    }
}

}  // namespace
