// The LOPA worksheet sheet: columns, header rows, scenario rows with their
// formulas, impact events, result colours, widths and panes.
#include "exports/xlsx_fixture.h"

#include "hzn/columns.h"
#include "hzn/lopa.h"

namespace hzn::xltest {

namespace {

// An absent value stands for an entry that has no probability yet, which is different from a
// probability of 0. The slot ties the entry to a worksheet column; an entry whose slot matches no
// shown column has to turn up under "Other factors".
Ptr<Probability> prob(const QString& text, std::optional<double> v, const QString& slot) {
    auto p = std::make_shared<Probability>();
    p->text = text;
    p->value = v;
    p->slot = slot;
    return p;
}

// A qualified IPL gets all three flags and a basis together, and its row then reads "Yes". With
// qualified false the flags and the basis keep their defaults, which the sheet reports as "No: "
// followed by reasons.
Ptr<IPL> ipl(const QString& text, std::optional<double> pfd, const QString& slot, bool qualified) {
    auto i = std::make_shared<IPL>();
    i->text = text;
    i->pfd = pfd;
    i->slot = slot;
    if (qualified) {
        i->independent = i->specific = i->auditable = true;
        i->basis = "Proof test records";
    }
    return i;
}

// Builds a scenario with no factors and no IPLs, so each test adds just what it checks. An absent
// ief means the frequency is not known; HiddenFactorGapsLeadTheOpenGapsFormula passes 0.0 instead,
// which must be written as a number.
Ptr<LopaScenario> scenario(const QString& ref, const QString& group, std::optional<double> ief, int severity) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = ref;
    lp->group = group;
    lp->ief_per_yr = ief;
    lp->severity = severity;
    lp->initiating_event = "Pump trips";
    return lp;
}

// Three scenarios: two share the impact event "Fire", the third stands alone.
Ptr<Study> lopa_study() {
    auto s = small_study();
    auto a = scenario("LOPA-001", "Fire", 0.1, 4);
    a->enabling.push_back(prob("Time at risk", 0.5, "f_ptr"));
    a->modifiers.push_back(prob("", std::nullopt, "f_pi"));   // no text, no probability
    a->ipls.push_back(ipl("BPCS loop", 0.1, "f_bpcs", true));
    a->ipls.push_back(ipl("Operator", 0.1, "f_alarm", false));
    // The second member of "Fire" has no initiating event frequency, so the impact event formula
    // in row 4 has to span a row that lacks this input.
    auto b = scenario("LOPA-002", "Fire", std::nullopt, 4);
    auto c = scenario("LOPA-003", "", 1.0, 3);
    c->consequence_text = "Toxic release";
    c->enabling.push_back(prob("Hidden", 0.2, ""));   // shown in no column
    c->comments = "=1+1";
    // The order here fixes the rows: the three header rows come first, so a is in row 4, b in row
    // 5 and c in row 6. The row numbers in the tests rest on it.
    s->lopa = {a, b, c};
    return s;
}

// One built ledger with its lookup data. ws is a plain pointer obtained from wb, so it is of use
// only while this wb exists; build_ledger sets ws, col and n together.
struct Sheet {
    xlsx::Book wb;
    xlsx::Sheet* ws = nullptr;
    std::map<QString, int> col;   // row 1-3 heading text -> first column
    // Number of the last column before the eight fixed ones at the right edge, so n + 1 is "Not
    // credited / data gaps" and n + 8 is the impact event's result.
    int n = 0;
};

void build_ledger(Study& s, Sheet& out) {
    xl::_lopa_ledger(out.wb, s);
    out.ws = out.wb.sheet("LOPA worksheet");
    const int last = out.ws->max_column();
    // The eight are the two columns for uncredited items and open gaps plus the six under "Impact
    // event total", n + 3 to n + 8.
    out.n = last - 8;
    // Going from right to left lets the leftmost column win when a heading is repeated.
    // "Description" stands under several factors and IPLs, for example, and a later, smaller c
    // overwrites the entry made before.
    for (int c = last; c >= 1; --c)
        for (int r = 1; r <= 3; ++r) {
            QString t = out.ws->cell(r, c).text();
            if (!t.isEmpty()) out.col[t] = c;
        }
}

// For a formula cell this gives the formula itself with its leading "=", not a calculated result,
// which is why the tests can compare formula texts through it.
QString at(xlsx::Sheet& ws, int r, int c) { return ws.cell(r, c).text(); }

}  // namespace

// The "other" column is switched off in the layout before the build, so finding "Other factors"
// afterwards shows that the ledger adds it by itself when an entry would otherwise be left out.
TEST(LopaSheet, HeaderRowsNotesAndPanes) {
    auto s = lopa_study();
    for (auto& c : columns::layout(*s, "lopa"))
        if (c->key == "other") c->visible = false;
    Sheet sh;
    build_ledger(*s, sh);
    xlsx::Sheet& ws = *sh.ws;
    const int n = sh.n;
    // "Other factors" is added (after the always-present columns) for the hidden entry.
    ASSERT_TRUE(sh.col.count("Other factors"));
    const int other = sh.col["Other factors"];
    EXPECT_EQ(at(ws, 3, other), "Value");
    EXPECT_EQ(at(ws, 3, other + 1), "Description");
    EXPECT_EQ(other + 1, n);
    // IPL columns: PFD, Description, Qualified with its note; enabling: P, Description.
    const int bpcs = sh.col["BPCS"];
    EXPECT_EQ(at(ws, 3, bpcs), "PFD");
    EXPECT_EQ(at(ws, 3, bpcs + 1), "Description");
    EXPECT_EQ(at(ws, 3, bpcs + 2), "Qualified");
    ASSERT_TRUE(ws.cell(3, bpcs + 2).comment());
    EXPECT_EQ(ws.cell(3, bpcs + 2).comment()->text, exports::QUAL_NOTE);
    EXPECT_EQ(ws.cell(3, bpcs + 2).comment()->author, "Zirv");
    const int ptr = sh.col["Time at risk (Ptr)"];
    EXPECT_EQ(at(ws, 3, ptr), "P");
    // The four numbers of a Range are first row, first column, last row, last column. This one
    // joins the IPL's name over its three columns in row 2; the next joins column 1 over all three
    // header rows.
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{2, bpcs, 2, bpcs + 2}), ws.merges().end());
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{1, 1, 3, 1}), ws.merges().end());
    // Fixed columns.
    EXPECT_EQ(at(ws, 1, n + 1), "Not credited / data gaps");
    EXPECT_EQ(at(ws, 1, n + 2), "Open data gaps");
    EXPECT_EQ(ws.cell(1, n + 2).comment()->text, exports::GAPS_NOTE);
    EXPECT_EQ(at(ws, 1, n + 3), "Impact event total");
    EXPECT_NE(std::find(ws.merges().begin(), ws.merges().end(), xlsx::Range{1, n + 3, 1, n + 8}), ws.merges().end());
    EXPECT_EQ(at(ws, 2, n + 4), "Σ IEL (impact event) /yr");
    EXPECT_EQ(ws.cell(2, n + 4).comment()->text, exports::GROUP_NOTE);
    EXPECT_EQ(ws.row_height(2), 32);
    EXPECT_EQ(ws.cell(1, 1).fill().color, "1F6F4A");
    EXPECT_EQ(ws.cell(3, n + 5).fill().color, "DDE4EE");
    EXPECT_TRUE(ws.cell(2, 5).font().bold);
    // The pane is frozen at the first cell that scrolls, so C4 keeps rows 1 to 3 and columns A and
    // B in view.
    EXPECT_EQ(ws.frozen(), "C4");
    // Widths: value 9, qualified 12, note 40, fixed 16, result 22.
    EXPECT_EQ(ws.column_width(bpcs), 9);
    EXPECT_EQ(ws.column_width(bpcs + 2), 12);
    // Pixel widths are divided by 7 and rounded, with 8 as the least: 130 px gives 18.57 and so
    // 19, and 80 px gives 11.43 and so 11.
    EXPECT_EQ(ws.column_width(bpcs + 1), std::max(8.0, std::nearbyint(130 / 7.0)));
    EXPECT_EQ(ws.column_width(1), std::max(8.0, std::nearbyint(80 / 7.0)));
    EXPECT_EQ(ws.column_width(n + 1), 40);
    EXPECT_EQ(ws.column_width(n + 2), 16);
    EXPECT_EQ(ws.column_width(n + 8), 22);

    // Without a hidden entry there is no "Other factors" column.
    s->lopa[2]->enabling.clear();
    // A new Sheet is needed for the second build, since build_ledger adds its worksheet to the
    // book it is given and would mix new headings with the old ones in col.
    Sheet sh2;
    build_ledger(*s, sh2);
    EXPECT_FALSE(sh2.col.count("Other factors"));
}

TEST(LopaSheet, ScenarioRowsAndImpactEvents) {
    auto s = lopa_study();
    Sheet sh;
    build_ledger(*s, sh);
    xlsx::Sheet& ws = *sh.ws;
    const int n = sh.n;
    auto L = [](int c) { return xlsx::column_letter(c); };
    const int ief = sh.col["IEF /yr"], iel = sh.col["IEL /yr"], tmel = sh.col["TMEL /yr"], rrf = sh.col["RRF"],
              req = sh.col["Required PFD"], res = sh.col["Result"], ptr = sh.col["Time at risk (Ptr)"],
              pi = sh.col["Ignition (Pi)"], bpcs = sh.col["BPCS"], alarm = sh.col["Alarm & operator response"],
              other = sh.col["Other factors"], comments = sh.col["Notes / remarks"];
    // Looking up a heading that is missing adds it to the map with column 0. Real columns start at
    // 1, so a zero here means that the heading was not written.
    ASSERT_TRUE(ief && iel && tmel && rrf && req && res && ptr && pi && bpcs && alarm && other && comments);

    // Row 4: values, descriptions, qualification.
    EXPECT_EQ(ws.cell(4, ief).number(), 0.1);
    EXPECT_EQ(ws.cell(4, ief).number_format(), "0.00E+00");
    EXPECT_EQ(ws.cell(4, ptr).number(), 0.5);
    EXPECT_EQ(at(ws, 4, ptr + 1), "Time at risk");
    EXPECT_TRUE(ws.cell(4, pi).empty());
    EXPECT_EQ(at(ws, 4, pi + 1), "(no description)");
    EXPECT_EQ(at(ws, 4, bpcs + 2), "Yes");
    EXPECT_TRUE(at(ws, 4, alarm + 2).startsWith("No: "));
    // The expected target comes from the engine, run on the same scenario and matrix, so the sheet
    // and the engine are held to the same figure without repeating it here.
    const lopa::LopaResult r4 = lopa::evaluate(*s->lopa[0], *s->risk_matrix);
    ASSERT_TRUE(r4.target);
    EXPECT_EQ(ws.cell(4, tmel).number(), *r4.target);
    // The not-credited cell lists the engine's reasons and gaps.
    EXPECT_TRUE(at(ws, 4, n + 1).contains("Operator: "));
    // Formulas.
    const QString iel4 = at(ws, 4, iel);
    // The formula starts from the IEF, which must be a number above 0, and multiplies it by the
    // factors. An IPL's PFD sits behind a test for "Yes" in its Qualified cell, so changing that
    // cell in the workbook changes the IEL.
    EXPECT_TRUE(iel4.startsWith("=IF(AND(ISNUMBER(" + L(ief) + "4)," + L(ief) + "4>0)," + L(ief) + "4*IF(ISNUMBER(" +
                                L(ptr) + "4),"));
    EXPECT_TRUE(iel4.contains("IF(AND(" + L(bpcs + 2) + "4=\"Yes\",ISNUMBER(" + L(bpcs) + "4))"));
    // The division is reached only with two numbers and a target above 0, so a missing or zero
    // TMEL gives a blank rather than an error. An IEL of 0.005 against a TMEL of 0.0001 would give
    // 50.
    EXPECT_EQ(at(ws, 4, rrf), "=IF(AND(ISNUMBER(" + L(iel) + "4),ISNUMBER(" + L(tmel) + "4)),IF(" + L(tmel) + "4>0," +
                                  L(iel) + "4/" + L(tmel) + "4,\"\"),\"\")");
    EXPECT_EQ(ws.cell(4, rrf).number_format(), "0.0");
    // An RRF of 50 gives 1/50 = 0.02. The small margin above 1 makes a ratio that differs from 1
    // just by rounding read "none" instead of asking for a PFD of almost 1.
    EXPECT_EQ(at(ws, 4, req),
              "=IF(ISNUMBER(" + L(rrf) + "4),IF(" + L(rrf) + "4>1.000000000001,1/" + L(rrf) + "4,\"none\"),\"\")");
    EXPECT_EQ(at(ws, 4, res), xl::_result_formula(L(rrf) + "4", L(n + 2) + "4", L(iel) + "4"));
    const QString gaps4 = at(ws, 4, n + 2);
    EXPECT_TRUE(gaps4.startsWith("=0+IF(OR(AND(LEN(" + L(ptr + 1) + "4)>0,NOT(ISNUMBER(" + L(ptr) + "4)))"));
    EXPECT_EQ(gaps4.count("+IF("), 5);   // one check per enabling or modifier column
    // This helper column grades the row: 2 for an IEL with a target above 0, 1 for an IEL without
    // one, 0 for no IEL. The impact event formulas take the MIN over their rows, so one 0 blanks
    // the total.
    EXPECT_EQ(at(ws, 4, n + 3), "=IF(ISNUMBER(" + L(iel) + "4),IF(ISNUMBER(" + L(tmel) + "4),IF(" + L(tmel) +
                                    "4>0,2,1),1),0)");
    // The cells must be in the register: literal_text later turns the typed "=1+1" in the remarks
    // into a string, while the registered IEL cell stays a formula.
    for (int c : {iel, rrf, req, res, n + 2, n + 3}) EXPECT_TRUE(ws.formula_register()->contains(xlsx::coordinate(4, c)));

    // Row 6: the hidden enabling condition is in "Other factors" and counts in front of the gaps formula.
    EXPECT_EQ(ws.cell(6, other).number(), 0.2);
    EXPECT_EQ(at(ws, 6, other + 1), "Hidden");
    EXPECT_TRUE(ws.cell(4, other).empty());
    // The hidden condition has a probability of 0.2, so it is no open gap and the number in front
    // stays 0.
    EXPECT_TRUE(at(ws, 6, n + 2).startsWith("=0+"));
    // Typed text stays text after the last pass.
    EXPECT_TRUE(ws.cell(6, comments).is_formula());
    xl::literal_text(sh.wb);
    EXPECT_EQ(ws.cell(6, comments).kind(), xlsx::Kind::String);
    EXPECT_TRUE(ws.cell(4, iel).is_formula());

    // Impact event "Fire" on rows 4 and 5: formulas in row 4, references in row 5.
    EXPECT_TRUE(at(ws, 4, n + 4).startsWith("=IF(MIN(" + L(n + 3) + "4," + L(n + 3) + "5)>=1,SUM(" + L(iel) + "4," +
                                            L(iel) + "5),\"\")"));
    for (int c = n + 4; c <= n + 8; ++c) {
        EXPECT_EQ(at(ws, 5, c), "=" + L(c) + "4");
        EXPECT_EQ(ws.cell(5, c).border(), xl::BORDER);
    }
    EXPECT_EQ(ws.cell(4, n + 4).number_format(), "0.00E+00");
    EXPECT_EQ(ws.cell(4, n + 6).number_format(), "0.0");
    // The lone scenario is its own impact event.
    EXPECT_TRUE(at(ws, 6, n + 4).startsWith("=IF(MIN(" + L(n + 3) + "6)>=1"));

    // Result colours: three rules on each result column, the first stopping.
    int rules = 0;
    for (const auto& cf : ws.conditional_formats()) {
        if (cf.range != xlsx::Range{4, res, 6, res} && cf.range != xlsx::Range{4, n + 8, 6, n + 8}) continue;
        ++rules;
        EXPECT_EQ(cf.type, xlsx::CondFormat::Type::Formula);
        if (cf.stop_if_true) {
            EXPECT_TRUE(cf.formula.startsWith("ISNUMBER(SEARCH(\"(bound\","));
            EXPECT_EQ(cf.fill, "FDE7B0");
        }
    }
    // Three rules on the scenario result and three on the impact event result make six. A rule
    // missing from either column, or one whose range does not span rows 4 to 6, changes the count.
    EXPECT_EQ(rules, 6);
}

TEST(LopaSheet, HiddenFactorGapsLeadTheOpenGapsFormula) {
    // Two hidden enabling conditions without a usable probability count; a
    // hidden one with a probability and a hidden uncredited IPL do not.
    auto s = small_study();
    auto lp = scenario("LOPA-001", "Fire", 0.0, 4);
    lp->enabling.push_back(prob("Occupied", std::nullopt, "f_gone"));
    // 1.5 lies above 1 and so is no probability. Together with the entry before it, which has no
    // value at all, it makes the 2 expected at the front of the formula.
    lp->enabling.push_back(prob("", 1.5, ""));
    lp->enabling.push_back(prob("Valid", 0.5, ""));
    lp->ipls.push_back(ipl("Unqualified", 0.1, "", false));
    s->lopa = {lp};
    // The order of the passes matters: hiding the columns changes the study and is not undone, so
    // the pass with the visible columns has to come first.
    for (bool hide_probabilities : {false, true}) {
        if (hide_probabilities)
            for (auto& c : columns::layout(*s, "lopa"))
                if (c->type == "factor" && (c->level == "enabling" || c->level == "modifier")) c->visible = false;
        Sheet sh;
        build_ledger(*s, sh);
        xlsx::Sheet& ws = *sh.ws;
        const QString gaps = at(ws, 4, sh.n + 2);
        if (hide_probabilities) {
            // With no enabling or modifier column left there is no cell to check, and the formula
            // shrinks to the count of hidden gaps.
            EXPECT_EQ(gaps, "=2");
        } else {
            EXPECT_TRUE(gaps.startsWith("=2+IF(OR(AND(LEN(")) << gaps.toStdString();
        }
        // An IEF of 0 is written as the number 0.
        const int ief = sh.col["IEF /yr"];
        // The kind is checked besides the value, so that an empty cell or a text cannot pass for
        // the frequency 0.
        EXPECT_EQ(ws.cell(4, ief).kind(), xlsx::Kind::Number);
        EXPECT_EQ(ws.cell(4, ief).number(), 0);
        EXPECT_EQ(ws.cell(4, sh.col["Required PFD"]).number_format(), "0.00E+00");
        EXPECT_EQ(ws.cell(4, sh.col["TMEL /yr"]).number_format(), "0.00E+00");
    }
}

TEST(LopaSheet, LargeImpactEventGetsTheEngineValues) {
    auto s = small_study();
    for (int i = 0; i < exports::GROUP_FORMULA_ROWS + 1; ++i)
        s->lopa.push_back(scenario(QString("L-%1").arg(i), "Big", 0.01, 4));
    s->lopa.push_back(scenario("Z", "Other", 0.01, 4));
    Sheet sh;
    build_ledger(*s, sh);
    xlsx::Sheet& ws = *sh.ws;
    const int n = sh.n;
    const auto groups = lopa::groups(*s);
    const lopa::GroupResult& g = groups.front();
    // One scenario more than GROUP_FORMULA_ROWS gives 151, so the limit is 150. The check also
    // confirms that the first group is "Big"; its rows run from 4 to 154, and the single "Other"
    // scenario follows in row 155.
    ASSERT_EQ(g.rows.size(), 151u);
    // First, middle and last row: each holds the value itself, unlike a small impact event, whose
    // later rows refer back to its first row.
    for (int r : {4, 100, 154}) {
        EXPECT_FALSE(ws.cell(r, n + 4).is_formula());
        EXPECT_NEAR(ws.cell(r, n + 4).number(), *g.iel, 1e-15);
        EXPECT_EQ(ws.cell(r, n + 8).text(), lopa::verdict(g.meets, g.ratio, g.bound(), false, g.iel));
        ASSERT_TRUE(ws.cell(r, n + 8).comment());
        EXPECT_EQ(ws.cell(r, n + 8).comment()->text, "Calculated by Zirv at export: too many rows for a formula.");
    }
    EXPECT_TRUE(ws.cell(155, n + 4).is_formula());   // the small impact event keeps its formulas
}

TEST(LopaSheet, NoScenariosGivesHeaderAndOneRowRanges) {
    auto s = small_study();
    Sheet sh;
    build_ledger(*s, sh);
    EXPECT_EQ(sh.ws->max_row(), 3);
    for (const auto& cf : sh.ws->conditional_formats()) {
        // With no scenarios the last data row would be 3, above the first one. The ranges are kept
        // at row 4 alone, so none of them runs backwards.
        EXPECT_EQ(cf.range.first_row, 4);
        EXPECT_EQ(cf.range.last_row, 4);
    }
    // And the whole workbook of a study without LOPA has no LOPA sheet.
    Built b = build(*s);
    EXPECT_EQ(b.book->index_of("LOPA worksheet"), -1);
}

}  // namespace hzn::xltest
