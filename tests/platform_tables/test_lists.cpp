/*
 * Checks the editable lists of a study: the simple lists of words, and the deviation and hazard
 * libraries with the unique words drawn from them. Reading a simple list leaves the study as it
 * was, and asking for the editable one gives a reference into the study. The libraries behave
 * differently: the first request fills an empty one with defaults, and the caller gets the study's
 * own records. Tests that need an exact library therefore add their entries before the first read.
 */
#include "hzn/lists.h"

#include "core/errors.h"

#include <gtest/gtest.h>

using namespace hzn;
using namespace hzn::model;
namespace L = hzn::lists;

TEST(Lists, SimpleListsDeclareEveryNameReadElsewhere) {
    QStringList names;
    for (const auto& [name, info] : L::SIMPLE_LISTS) {
        names << name;
        EXPECT_FALSE(info.label.isEmpty()) << name.toStdString();
    }
    for (const char* n : {"cause_types", "safeguard_types", "whatif_prompts", "study_phases", "team_roles",
                          "drawing_types", "spelling"})
        EXPECT_TRUE(names.contains(n)) << n;
    // removeDuplicates returns how many entries it took out, so 0 proves that the names are
    // unique. It changes the list, so it comes after the look-ups above.
    EXPECT_EQ(names.removeDuplicates(), 0);
    for (const auto& [name, info] : L::SIMPLE_LISTS)
        if (name == "spelling") {
            EXPECT_EQ(info.label, "Study dictionary");
        }
    // typed IPLs find their LOPA columns by these types
    QStringList types = L::default_list("safeguard_types");
    // The texts must match to the letter: a reworded default would no longer be found by code that
    // looks a type up by its wording.
    for (const char* t : {"BPCS control", "Alarm + operator response", "SIF / SIS", "Mechanical / inherent design",
                          "Relief device", "Passive (dike, fireproofing, blast wall)",
                          "Detection & mitigation (F&G, deluge)"})
        EXPECT_TRUE(types.contains(t)) << t;
}

TEST(Lists, EveryDeclaredNameIsAccepted) {
    Study s;
    for (const auto& [name, info] : L::SIMPLE_LISTS) {
        // Nothing has been edited in this study, so each name must give its declared defaults.
        // Resetting a list that was never changed must be harmless too.
        EXPECT_EQ(L::get_list(s, name), info.defaults) << name.toStdString();
        EXPECT_NO_THROW(L::reset_list(s, name));
    }
    // An undeclared name throws for reading and for editing alike, so a misspelt name cannot pass
    // as an empty list.
    EXPECT_THROW(L::get_list(s, "nonsense"), KeyError);
    EXPECT_THROW(L::editable_list(s, "nonsense"), KeyError);
}

TEST(Lists, ReadingStoresNothingEditingChangesTheStudy) {
    Study s;
    // The whole study is dumped before the first read, so the comparison below would notice a
    // default list stored anywhere in it.
    const json blank = s.model_dump();
    QStringList causes = L::get_list(s, "cause_types");
    ASSERT_FALSE(causes.isEmpty());
    EXPECT_EQ(s.model_dump(), blank);

    // This must stay a reference: the edits below go through it straight into the study, and a
    // copy would leave get_list unchanged.
    QStringList& own = L::editable_list(s, "cause_types");
    EXPECT_EQ(own, causes);
    own.push_back("  Sabotage ");
    own.swapItemsAt(0, 1);
    // A second request must give the same list object, not start again from the defaults and lose
    // the edits.
    EXPECT_EQ(&L::editable_list(s, "cause_types"), &own);
    QStringList now = L::get_list(s, "cause_types");
    EXPECT_EQ(now, own);
    // The spaces around the entry survive, so entries are stored as typed and not trimmed.
    EXPECT_EQ(now.last(), "  Sabotage ");

    // an emptied list stays empty; it is not refilled with the defaults
    own.clear();
    EXPECT_TRUE(L::get_list(s, "cause_types").isEmpty());
    L::reset_list(s, "cause_types");
    EXPECT_EQ(L::get_list(s, "cause_types"), causes);
    EXPECT_TRUE(L::get_list(s, "spelling").isEmpty());
}

TEST(Lists, LibrariesAreStoredOnFirstUseAndHandedOutThemselves) {
    Study s;
    auto& dev = L::deviations(s);
    EXPECT_EQ(&dev, &s.config->deviations);
    ASSERT_FALSE(dev.empty());
    for (const auto& d : dev) {
        EXPECT_FALSE(d->guideword.isEmpty());
        EXPECT_FALSE(d->name.isEmpty());
    }
    auto& haz = L::hazards(s);
    EXPECT_EQ(&haz, &s.config->hazards);
    ASSERT_FALSE(haz.empty());

    // a study's own library is never replaced
    dev.resize(1);
    // The shared record is edited in place, and the words read below come from it. One remaining
    // entry is enough to keep the defaults out.
    dev[0]->guideword = "Early";
    dev[0]->parameter = "Timing";
    EXPECT_EQ(L::deviations(s).size(), 1u);
    EXPECT_EQ(L::guidewords(s), QStringList{"Early"});
    EXPECT_EQ(L::parameters(s), QStringList{"Timing"});

    // defaults: new records on every call
    auto a = L::default_deviations(), b = L::default_deviations();
    ASSERT_EQ(a.size(), b.size());
    // The pointers differ while the records compare equal, so editing one study's library cannot
    // change the defaults another study receives.
    EXPECT_NE(a[0], b[0]);
    EXPECT_TRUE(*a[0] == *b[0]);
    EXPECT_NE(L::default_hazards()[0], L::default_hazards()[0]);
}

TEST(Lists, GuideWordsParametersAndCategoriesAreUniqueInLibraryOrder) {
    Study s;
    auto add = [&](const char* g, const char* p) {
        auto d = std::make_shared<DeviationDef>();
        d->guideword = g;
        d->parameter = p;
        s.config->deviations.push_back(d);
    };
    add("More", "Flow");
    add("No", "Flow");
    add("More", "Pressure");
    // An entry with blank words adds nothing to either list. The other three give More, No from
    // More, No, More, and Flow, Pressure from Flow, Flow, Pressure.
    add("", "");
    EXPECT_EQ(L::guidewords(s), (QStringList{"More", "No"}));
    EXPECT_EQ(L::parameters(s), (QStringList{"Flow", "Pressure"}));
    for (const char* c : {"Fire", "Toxic", "Fire"}) {
        auto h = std::make_shared<HazardDef>();
        h->category = c;
        s.config->hazards.push_back(h);
    }
    EXPECT_EQ(L::hazard_categories(s), (QStringList{"Fire", "Toxic"}));

    // A study with nothing in its libraries still offers words, unlike the one above, whose own
    // entries were added first.
    Study fresh;
    EXPECT_FALSE(L::guidewords(fresh).isEmpty());
    EXPECT_FALSE(L::hazard_categories(fresh).isEmpty());
}
