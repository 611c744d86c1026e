// Typical LOPA values and the wording of deviations.
#include "hzn/library.h"
#include "hzn/lists.h"
#include "hzn/lopa.h"

#include <QSet>
#include <gtest/gtest.h>

namespace L = hzn::library;

TEST(DeviationName, DefaultLibraryNameElseGuideWordAndParameter) {
    struct Case { const char* gw; const char* par; const char* want; };
    const Case cases[] = {
        {"No", "Flow", "No flow"},
        {"More", "Pressure", "High pressure"},              // the library's own wording
        {"Other than", "Operation", "Start-up"},             // several entries share the pair: the first
        {"More", "Viscosity", "More viscosity"},             // not in the library
        {"  Less ", " Level  ", "Low level"},               // blanks around the parts
        {"more", "pressure", "more pressure"},               // the library compares exactly
        {"", "Flow", "flow"},
        {"Reverse", "", "Reverse"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::deviation_name(c.gw, c.par), QString::fromUtf8(c.want)) << c.gw << " / " << c.par;
}

TEST(TypicalValues, PickerLinesAndLopaColumns) {
    ASSERT_FALSE(L::TYPICAL_IPL.empty());
    ASSERT_FALSE(L::TYPICAL_IEF.empty());
    ASSERT_FALSE(L::MODIFIER_PROMPTS.isEmpty());
    EXPECT_FALSE(L::LOPA_SOURCE.isEmpty());
    QSet<QString> names;
    for (const auto& ipl : L::TYPICAL_IPL) {
        // Every type finds its LOPA column, and every PFD is a probability.
        EXPECT_FALSE(hzn::lopa::slot_for_type(ipl.type).isEmpty()) << ipl.type.toStdString();
        EXPECT_GT(ipl.pfd, 0.0);
        EXPECT_LE(ipl.pfd, 1.0);
        EXPECT_FALSE(names.contains(ipl.name)) << "two entries share the name " << ipl.name.toStdString();
        names.insert(ipl.name);
    }
    for (const auto& ief : L::TYPICAL_IEF) EXPECT_GT(ief.frequency, 0.0);
    EXPECT_EQ(L::ipl_line({"Relief", "Relief device", 0.01}), "Relief: PFD 1e-02");
    EXPECT_EQ(L::ipl_line({"BPCS", "BPCS control", 0.1}), "BPCS: PFD 1e-01");
    EXPECT_EQ(L::ief_line({"Seal", 0.001}), "Seal: 1e-03 /yr");
}
