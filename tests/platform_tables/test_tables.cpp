/*
 * Checks the tables built from a study: number texts and labels, the worksheet table with its
 * merge spans, and the register tables for attendance, recommendations and LOPA. The worksheet
 * tests compare the table with the column functions, which give the expected text, colour and
 * value for each row context. The register tests read JSON records whose keys are the column
 * headings. Most of them prepare a study first and build the table afterwards, since a table shows
 * the study as it was when built.
 */
#include "hzn/tables.h"

#include "hzn/columns.h"
#include "platform_tables/fixture.h"

#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace hzn;
using namespace hzn::model;
namespace T = hzn::tables;
namespace C = hzn::columns;

namespace {

// Keys come out in the record's own iteration order, so comparing these lists checks the order of
// the columns as well as their names.
QStringList keys_of(const json& record) {
    QStringList out;
    for (auto it = record.begin(); it != record.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

// Throws when the key is missing or its value is not text, so an absent column fails the test and
// cannot pass as an empty cell.
QString str(const json& record, const char* key) { return QString::fromStdString(record.at(key).get<std::string>()); }

}  // namespace

TEST(TablesNumbers, FrequencyTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // Up to three significant digits are kept, without trailing zeros. Small values change to an
    // exponent below 0.001: -1e-3 stays plain while 1e-4 becomes 1e-04. At the large end 12345
    // becomes 1.23e+04. No value gives an empty text, but zero gives "0".
    const std::pair<std::optional<double>, const char*> freq[] = {
        {std::nullopt, ""}, {1e-4, "1e-04"}, {2.5e-5, "2.5e-05"}, {1.234e-6, "1.23e-06"}, {0.002, "0.002"},
        {0.01, "0.01"},     {0.5, "0.5"},    {12.5, "12.5"},      {1, "1"},            {12345, "1.23e+04"},
        {0, "0"},           {-1e-3, "-0.001"}, {-2e-5, "-2e-05"}, {inf, "inf"}};
    // The -999 only labels a missing value in the failure message; it is never passed to fmt_freq.
    for (const auto& [v, want] : freq) EXPECT_EQ(T::fmt_freq(v), want) << (v ? *v : -999);

    // Unlike fmt_freq, this keeps two decimals even when they are zeros, so 1e-4 reads 1.00e-04.
    EXPECT_EQ(T::fmt_sci(1e-4), "1.00e-04");
    EXPECT_EQ(T::fmt_sci(3.456e-7), "3.46e-07");
    // the text for no frequency never starts like a spreadsheet formula
    for (const auto& v : {std::optional<double>(), std::optional<double>(inf), std::optional<double>(std::nan(""))}) {
        QString t = T::fmt_sci(v);
        ASSERT_FALSE(t.isEmpty());
        EXPECT_FALSE(QString("=+-@\t\r").contains(t[0])) << t.toStdString();
    }
    EXPECT_EQ(T::tidy(std::nullopt), std::nullopt);
    // Infinity and not-a-number become no value, while zero is a real value and stays. Finite
    // numbers are rounded to three significant digits, so 1.23456e-5 becomes 1.23e-5.
    EXPECT_EQ(T::tidy(inf), std::nullopt);
    EXPECT_EQ(T::tidy(std::nan("")), std::nullopt);
    EXPECT_EQ(T::tidy(1.23456e-5), 1.23e-5);
    EXPECT_EQ(T::tidy(0.0), 0.0);
    EXPECT_EQ(T::fmt_sci(T::tidy(1.23456e-5)), "1.23e-05");
}

TEST(TablesLabels, ItemsSafeguardsSessions) {
    Item dev;
    dev.method = "hazop";
    dev.guideword = "More";
    dev.parameter = "Flow";
    // With no wording of its own, the item is named by guide word and parameter. Once text is set
    // it takes over completely, as the next check shows.
    EXPECT_EQ(T::item_label(dev), "More Flow");
    dev.text = "High flow\nto the separator";
    EXPECT_EQ(T::item_label(dev), "High flow to the separator");   // one line
    Item haz;
    haz.method = "hazid";
    haz.guideword = "Fire & explosion";
    EXPECT_EQ(T::item_label(haz), "Fire & explosion");

    // Matches a bracketed IPL mark only at the very end of the text, with any further words inside
    // the brackets. It is tried both with and without the claim, so an unclaimed safeguard must
    // not look marked.
    static const QRegularExpression ipl_mark(R"(\s*\[IPL[^\]]*\]\s*$)");
    Safeguard sg;
    sg.text = "Relief to flare";
    EXPECT_EQ(T::safeguard_text(sg), "Relief to flare");
    sg.tag = "PSV-101";
    EXPECT_EQ(T::safeguard_text(sg), "PSV-101: Relief to flare");
    EXPECT_FALSE(ipl_mark.match(T::safeguard_text(sg)).hasMatch());
    sg.claimed_ipl = true;
    EXPECT_EQ(T::safeguard_text(sg), "PSV-101: Relief to flare [IPL]");
    EXPECT_TRUE(ipl_mark.match(T::safeguard_text(sg)).hasMatch());
    sg.text = "two\nlines";
    EXPECT_FALSE(T::safeguard_text(sg).contains('\n'));

    Study s;
    auto ses = std::make_shared<Session>();
    ses->number = 3;
    ses->date = "2024-05-02";
    s.sessions.push_back(ses);
    EXPECT_EQ(T::session_label(s, ses->id), "Session 3 · 2024-05-02");
    EXPECT_EQ(T::session_label(s, ""), "");
    // An id that matches no session still gives some text, so a dangling reference stays visible,
    // while an empty id gives none.
    EXPECT_FALSE(T::session_label(s, "gone").isEmpty());
}

TEST(TablesWorksheet, RowsCarryTextRawColourAndContext) {
    fx::Study1 f;
    Study& s = *f.study;
    auto extra = C::add_column(s, "hazop", "Count", "number", "consequence");
    // Hidden before the table is built, because the table takes only the visible columns; idx must
    // then give -1 for it.
    C::find(s, "hazop", "comments")->visible = false;
    auto rows_ctx = C::contexts(s, "hazop");
    // The value is entered as text, but the number column stores it as a number: the raw value
    // checked below is 2.5, not "2.5".
    C::set_value(s, *extra, rows_ctx[0], "2.5");

    auto t = T::worksheet_table(s, "hazop");
    EXPECT_EQ(t.columns, C::visible(s, "hazop"));
    ASSERT_EQ(t.rows.size(), 5u);
    auto idx = [&](const char* key) {
        // Cells are found by key because positions move when columns are added or hidden. A
        // missing key gives -1, so check that a column is there before indexing with it.
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i]->key == key) return int(i);
        return -1;
    };
    EXPECT_EQ(idx("comments"), -1);
    for (const auto& r : t.rows) {
        EXPECT_EQ(r.text.size(), qsizetype(t.columns.size()));
        EXPECT_EQ(r.raw.size(), t.columns.size());
        EXPECT_EQ(r.color.size(), qsizetype(t.columns.size()));
    }
    const auto& r0 = t.rows[0];
    EXPECT_EQ(r0.ctx.node, f.n1);   // the node object itself
    EXPECT_EQ(r0.ctx.consequence, f.q1a);
    EXPECT_EQ(r0.text[idx("ref")], "1.1.1.a");
    EXPECT_EQ(r0.text[idx("risk")], "H");
    EXPECT_EQ(r0.color[idx("risk")], "#ff0000");
    // A cell without a colour holds an empty string, which keeps the colour list as long as the
    // column list.
    EXPECT_EQ(r0.color[idx("consequence")], "");
    EXPECT_EQ(r0.raw[idx("severity")], json(3));
    EXPECT_EQ(r0.raw[idx(extra->key.toUtf8().constData())], json(2.5));
    EXPECT_EQ(r0.raw[idx("consequence")], json("Overpressure"));
    // The second consequence has no severity, and its raw value is null rather than 0 or an empty
    // text.
    EXPECT_EQ(t.rows[1].raw[idx("severity")], json(nullptr));
    EXPECT_EQ(t.rows[2].raw[idx("severity")], json(nullptr));   // placeholder row
}

// The table is read column by column with shortcuts; every cell must still
// say what the column functions say for it.
TEST(TablesWorksheet, EveryCellAsTheColumnFunctionsGiveIt) {
    fx::Study1 f;
    Study& s = *f.study;
    C::add_ranking_set(s, "hazop", "Residual");
    auto count = C::add_column(s, "hazop", "Count", "number", "consequence");
    // This column names its severity and likelihood sources itself, so its risk comes from the
    // consequence's fields although the column sits at item level.
    auto own_risk = C::add_column(s, "hazop", "Item risk", "risk", "item", std::nullopt, {"severity", "likelihood"});
    own_risk->level = "item";   // as a hand-edited file may hold it
    auto odd = C::add_column(s, "hazop", "Odd", "risk", "consequence");   // no source
    Q_UNUSED(odd);
    for (const char* key : {"cause_type", "category", "loss_of_containment"}) C::find(s, "hazop", key)->visible = true;
    C::find(s, "hazop", "risk_m")->source.clear();   // falls back to its own ranking fields
    C::find(s, "hazop", "lopa")->type = "risk";        // a built-in column retyped in a hand-edited file
    C::find(s, "hazop", "comments")->type = "risk";
    auto ctx = C::contexts(s, "hazop");
    // Ranks the added set on the first row only, so the comparison below meets both filled and
    // empty ranking cells.
    for (const auto& c : C::layout(s, "hazop"))
        if (c->key.startsWith("r_") && c->type == "severity") C::set_value(s, *c, ctx[0], 3);
        else if (c->key.startsWith("r_") && c->type == "likelihood") C::set_value(s, *c, ctx[0], 1);
    C::set_value(s, *count, ctx[1], "7");
    // Gives the first row a mitigated ranking of 2 by 2, which the risk_m check at the end expects
    // to read as M even though that column's source was cleared.
    f.q1a->severity_m = 2;
    f.q1a->likelihood_m = 2;
    auto sg = std::make_shared<Safeguard>();
    sg->tag = " PSV-1 ";
    sg->text = "Relief\tto  flare";
    f.q1a->safeguards.push_back(sg);
    // a level without a usable colour: text, no fill
    s.risk_matrix->levels[1]->color = "yellow";

    const auto t = T::worksheet_table(s, "hazop");
    // The workbook's table: the same texts of the text columns and values of
    // the typed ones, nothing else.
    const auto lean = T::worksheet_table(s, "hazop", T::TableParts::TextsAndTypedValues);
    // Rows of both tables and the contexts are compared by index below, so their counts must agree
    // before the loop starts.
    ASSERT_EQ(t.rows.size(), ctx.size());
    ASSERT_EQ(lean.rows.size(), ctx.size());
    EXPECT_EQ(lean.columns, t.columns);
    for (size_t i = 0; i < t.rows.size(); ++i) {
        EXPECT_TRUE(lean.rows[i].color.isEmpty());
        ASSERT_EQ(lean.rows[i].text.size(), qsizetype(t.columns.size()));
        ASSERT_EQ(lean.rows[i].raw.size(), t.columns.size());
        EXPECT_EQ(lean.rows[i].ctx.consequence, t.rows[i].ctx.consequence);
        for (size_t j = 0; j < t.columns.size(); ++j) {
            const ColumnDef& col = *t.columns[j];
            const auto& row = t.rows[i];
            const QString where = QString("row %1, %2").arg(i).arg(col.key);
            EXPECT_EQ(row.text[j], C::text(s, col, ctx[i])) << where.toStdString();
            // C::color may give nothing, which the table writes as an empty string; value_or puts
            // both on the same footing.
            EXPECT_EQ(row.color[j], C::color(s, col, ctx[i]).value_or(QString())) << where.toStdString();
            // These three types keep a typed value in raw. For other types raw repeats the cell's
            // text. The lean table fills just one of the two: raw for a typed column, text for the
            // rest.
            const bool typed = col.type == "severity" || col.type == "likelihood" || col.type == "number";
            EXPECT_EQ(row.raw[j], typed ? C::edit_value(s, col, ctx[i]) : json(row.text[j].toStdString()))
                << where.toStdString();
            EXPECT_EQ(lean.rows[i].text[j], typed ? QString() : row.text[j]) << where.toStdString();
            EXPECT_EQ(lean.rows[i].raw[j], typed ? row.raw[j] : json(nullptr)) << where.toStdString();
        }
    }
    // the shortcuts were taken on cells that have something to show
    auto at = [&](size_t i, const QString& key) {
        for (size_t j = 0; j < t.columns.size(); ++j)
            if (t.columns[j]->key == key) return t.rows[i].text[j];
        return QString("(none)");
    };
    // The comparison above would also pass if both sides were empty, so these fixed texts prove
    // that the cells hold something. The last one also shows the tag trimmed, and the tab and
    // double space in the wording squashed to single spaces.
    EXPECT_EQ(at(0, "risk"), "H");
    EXPECT_EQ(at(0, "risk_m"), "M");
    EXPECT_EQ(at(0, own_risk->key), "H");
    EXPECT_EQ(at(0, "safeguards"), "PSV-1: Relief to flare");
}

TEST(TablesLabels, SafeguardLinesSquashWhiteSpace) {
    const std::pair<QString, QString> cases[] = {
        {"Relief to flare", "Relief to flare"},
        {"  Relief  to\tflare \n", "Relief to flare"},
        {QString::fromUtf8("Relief\u00a0to\u2003flare"), "Relief to flare"},
        {QString::fromUtf8("\x1c" "Relief"), "Relief"},
        {" ", ""},
        {"", ""},
        {QString::fromUtf8("Relief \U0001F525 valve"), QString::fromUtf8("Relief \U0001F525 valve")},
    };
    // Each wording is tried as the text and then as the tag. A tag of nothing but white space must
    // leave no ": " in front, so " " gives plain "x". The no-break space, the em space and the
    // control character 0x1C count as white space, while a character outside the 16-bit range must
    // come through whole.
    for (const auto& [wording, want] : cases) {
        Safeguard sg;
        sg.text = wording;
        EXPECT_EQ(T::safeguard_text(sg), want) << wording.toStdString();
        sg.tag = wording;
        sg.text = "x";
        EXPECT_EQ(T::safeguard_text(sg), want.isEmpty() ? QString("x") : want + ": x") << wording.toStdString();
    }
}

TEST(TablesWorksheet, MergeSpansFollowItemsAndCauses) {
    fx::Study1 f;
    Study& s = *f.study;
    auto t = T::worksheet_table(s, "hazop");
    auto idx = [&](const char* key) {
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i]->key == key) return int(i);
        return -1;
    };
    auto spans = T::merge_spans(t.columns, t.rows);
    // rows: 1.1.1.a, 1.1.1.b, 1.1.2, 1.3, P7.1.1.a
    std::vector<T::MergeSpan> want;
    // Builds the expected spans in column order, as the comparison is order-sensitive. Rows 0 to 2
    // share an item, giving a count of 3, and rows 0 and 1 share a cause, giving 2. The last two
    // rows share neither, and a single row makes no span.
    for (const auto& c : t.columns) {
        const QString lv = C::cell_level(*c);
        const int j = idx(c->key.toUtf8().constData());
        if (lv == "item") want.push_back({0, j, 3});
        if (lv == "cause") want.push_back({0, j, 2});
    }
    EXPECT_EQ(spans, want);
    for (const auto& sp : spans) EXPECT_GE(sp.count, 2);

    // a subset (one node's rows) is indexed from 0 within the subset
    std::vector<T::WorksheetRow> tail(t.rows.begin() + 1, t.rows.end());
    // Without the first row, 1.1.1.b is the only row left of its cause, so the cause columns lose
    // their span and the item span shrinks from 3 to 2.
    auto sub = T::merge_spans(t.columns, tail);
    for (const auto& sp : sub) {
        EXPECT_EQ(sp.row, 0);
        EXPECT_EQ(sp.count, 2);   // rows 1.1.1.b and 1.1.2 share the item only
        EXPECT_EQ(C::cell_level(*t.columns[sp.column]), "item");
    }
    // Needed because the loop above would pass without checking anything if no spans came back.
    EXPECT_FALSE(sub.empty());
}

TEST(TablesRegisters, MethodsAttendanceAndRecommendations) {
    fx::Study1 f;
    Study& s = *f.study;
    EXPECT_EQ(T::methods_present(s), (QStringList{"hazop", "whatif"}));
    EXPECT_TRUE(T::methods_present(Study()).isEmpty());

    EXPECT_TRUE(T::attendance_rows(s).empty());
    auto ann = std::make_shared<TeamMember>();
    ann->name = "Ann";
    ann->role = "Facilitator";
    auto bob = std::make_shared<TeamMember>();
    bob->name = "Bob";
    s.team = {ann, bob};
    auto s1 = std::make_shared<Session>();
    s1->number = 1;
    s1->date = "2024-05-01";
    s1->attendee_ids = {ann->id};
    auto s2 = std::make_shared<Session>();
    s2->number = 2;
    // Bob is listed before Ann here, yet the attendance rows follow the order of the team, so Bob
    // stays in the second row.
    s2->attendee_ids = {bob->id, ann->id};
    s.sessions = {s1, s2};
    auto att = T::attendance_rows(s);
    ASSERT_EQ(att.size(), 2u);
    // Each member has a key for every session, attended or not; absence is an empty cell. A
    // session without a date is headed by its number alone, as "S2".
    EXPECT_EQ(keys_of(att[0]), keys_of(att[1]));
    EXPECT_EQ(keys_of(att[0]), (QStringList{"Name", "Role", "S1 2024-05-01", "S2"}));
    EXPECT_EQ(str(att[1], "Name"), "Bob");
    EXPECT_EQ(str(att[1], "S1 2024-05-01"), "");
    EXPECT_NE(str(att[1], "S2"), "");

    for (const char* h : {"Rec. No.", "Recommendation", "Scenario references", "Mitigated risk", "Residual risk",
                          "Responsible", "Due", "Status", "Verified", "Verification"})
        EXPECT_TRUE(T::ACTION_COLUMNS.contains(h)) << h;

    auto rec = std::make_shared<Recommendation>();
    rec->ref = "REC-001";
    rec->text = "Add a trip";
    rec->verification = "Verified";
    rec->verified_on = "2024-06-01";
    auto idle = std::make_shared<Recommendation>();
    idle->ref = "REC-002";
    s.recommendations = {rec, idle};
    // Both consequences name the same recommendation with different mitigated rankings, 2 by 1 and
    // 3 by 1, so the row must settle on one of them.
    f.q1a->recommendation_ids = {rec->id};
    f.q1a->severity_m = 2;
    f.q1a->likelihood_m = 1;   // L
    f.q1b->recommendation_ids = {rec->id};
    f.q1b->severity_m = 3;
    f.q1b->likelihood_m = 1;   // M: the worst
    C::add_ranking_set(s, "hazop", "Residual");
    const auto& lay = C::layout(s, "hazop");
    // Relies on the ranking set just added being last in the layout, with severity and likelihood
    // ahead of its risk column. Adding another column after the set would shift these positions.
    // One ranking is stored as a number and the other as text, and both must count.
    f.q1a->custom[lay[lay.size() - 3]->key.toStdString()] = 1;
    f.q1a->custom[lay[lay.size() - 2]->key.toStdString()] = "1";
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-001";
    lp->recommendation_ids = {rec->id};
    s.lopa.push_back(lp);

    auto rows = T::recommendation_rows(s);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        QStringList k = keys_of(r);
        for (const QString& h : T::ACTION_COLUMNS) EXPECT_TRUE(k.contains(h)) << h.toStdString();
        // These extra keys go beyond the action columns. The first two carry the fill colours of
        // the mitigated and residual risk cells, and are empty where there is no risk to show.
        for (const char* c : {"_mit", "_res", "_ver"}) EXPECT_TRUE(k.contains(c)) << c;
    }
    const json& r = rows[0];
    EXPECT_EQ(str(r, "Rec. No."), "REC-001");
    // Worksheet rows come first, each with its method's name in front, and LOPA scenarios follow.
    EXPECT_EQ(str(r, "Scenario references"), "HAZOP 1.1.1.a; HAZOP 1.1.1.b; LOPA-001");
    EXPECT_EQ(str(r, "Mitigated risk"), "Medium");
    EXPECT_EQ(str(r, "_mit"), "#ffff00");
    EXPECT_EQ(str(r, "Residual risk"), "Low");   // the second row has no residual ranking
    EXPECT_EQ(str(r, "_res"), "#00ff00");
    EXPECT_EQ(str(r, "Verification"), "Verified");
    EXPECT_FALSE(str(r, "_ver").isEmpty());
    EXPECT_EQ(str(rows[1], "Mitigated risk"), "");
    EXPECT_EQ(str(rows[1], "_mit"), "");
    EXPECT_EQ(str(rows[1], "_ver"), "");
    // A recommendation nobody has verified says so in words, while its "_ver" entry stays empty.
    EXPECT_EQ(str(rows[1], "Verification"), "Not verified");
}

TEST(TablesRegisters, LopaSummaryRows) {
    Study s;
    s.risk_matrix = fx::matrix3();
    EXPECT_TRUE(T::lopa_rows(s).empty());
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = "LOPA-001";
    lp->description = "Overpressure of V-101";
    lp->severity = 3;
    lp->ief_per_yr = 0.1;
    auto ipl = std::make_shared<IPL>();
    ipl->text = "PSV-101";
    ipl->pfd = 0.01;
    // Sets the three flags together so the layer meets the usual conditions for credit. An
    // initiating frequency of 0.1 times a PFD of 0.01 is 1e-3, a hundred times the 1e-05 target
    // expected below.
    ipl->independent = ipl->specific = ipl->auditable = true;
    ipl->basis = "Sized for blocked outlet";
    lp->ipls.push_back(ipl);
    s.lopa.push_back(lp);
    auto rows = T::lopa_rows(s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(keys_of(rows[0]), T::LOPA_COLUMNS);
    // Spells the headings out as well, since the check before it would still pass if the constant
    // and the rows changed together.
    EXPECT_EQ(T::LOPA_COLUMNS, (QStringList{"Ref", "Scenario", "Severity", "IEF /yr", "IPLs credited", "Mitigated /yr",
                                            "Target /yr", "Gap (RRF)", "Result"}));
    EXPECT_EQ(str(rows[0], "Ref"), "LOPA-001");
    EXPECT_EQ(str(rows[0], "Scenario"), "Overpressure of V-101");
    EXPECT_EQ(str(rows[0], "IEF /yr"), "0.1");
    // The scenario sets no target itself; only its severity and the study's matrix are given here.
    EXPECT_EQ(str(rows[0], "Target /yr"), "1e-05");
    EXPECT_FALSE(str(rows[0], "Result").isEmpty());
    // Checks the beginning only, so the cell may carry more than the bare severity number.
    EXPECT_TRUE(str(rows[0], "Severity").startsWith("3"));
}
