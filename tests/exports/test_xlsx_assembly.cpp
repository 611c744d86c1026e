// The whole workbook of a study: sheet order, the "Study" sheet and the
// table sheets, text safety over the finished workbook, the saved file.
#include "exports/xlsx_fixture.h"

#include "hzn/store.h"
#include "support/builder.h"

namespace hzn::xltest {

// Builds workbooks from three studies: one with only a risk matrix, a small hand-filled one, and
// one from the study builder. The first two are inspected in memory through the built book, so
// cell kinds, texts and fills can be read directly. The third is exported to bytes, written to a
// temporary folder and dumped as JSON by an outside check, so its expectations are about the file
// itself. Together they cover sheets that come and go with the study's content, ids that lead
// nowhere, and typed text that looks like a formula.
TEST(XlsxAssembly, EmptyStudyGetsEverySheetInOrder) {
    Study s;
    // The matrix must be set because the expectations below read its name and levels. Its source
    // is emptied so that B15 ends right after the ": " separator.
    s.risk_matrix = risk::example_matrix();
    s.risk_matrix->source = "";
    Built b = build(s);
    EXPECT_EQ(b.book->sheet_names(),
              QStringList({"Study", "Summary", "Risk matrix", "Team", "Sessions", "Drawings", "Nodes", "Risk profile",
                           "Risk heat map", "Recommendations", "Safeguard register", "Assumptions", "Parking lot",
                           "QA findings"}));
    EXPECT_TRUE(b.book->full_calc_on_load);
    // With nothing to list, these sheets still exist and hold their heading row alone.
    for (const char* t : {"Team", "Sessions", "Drawings", "Nodes", "Recommendations", "Safeguard register",
                          "Assumptions", "Parking lot", "QA findings"})
        EXPECT_EQ(b.sheet(t).max_row(), 1) << t;
    xlsx::Sheet& st = b.sheet("Study");
    EXPECT_EQ(st.max_row(), 16);
    EXPECT_EQ(text_at(st, "A15"), "Risk matrix");
    EXPECT_EQ(text_at(st, "B15"), s.risk_matrix->name + ": ");
    EXPECT_EQ(text_at(st, "A16"), "Exported from");
    EXPECT_EQ(text_at(st, "B16"), exports::record_stamp(s));
    EXPECT_EQ(text_at(b.sheet("QA findings"), "D1"), "Finding");
    // Three rows are fixed and each level of the matrix adds one, so a matrix of four levels would
    // end at row 7.
    EXPECT_EQ(b.sheet("Summary").max_row(), 3 + int(s.risk_matrix->levels.size()));
}

TEST(XlsxAssembly, RegistersAndTableSheets) {
    auto s = small_study();
    s->info->title = "=1+1";
    auto d1 = std::make_shared<Drawing>();
    d1->number = "P&ID-1";
    auto d2 = std::make_shared<Drawing>();
    d2->number = "P&ID-2";
    s->drawings = {d1, d2};
    // The ids are out of drawing order with an unknown one between them. The Nodes sheet must keep
    // this order and show the unknown id as "?", whereas the Sessions sheet drops unknown ids.
    s->nodes[0]->drawing_ids = {d2->id, "gone", d1->id};
    auto n2 = std::make_shared<Node>();   // no number, no colour: position 2
    n2->name = "Second";
    s->nodes.push_back(n2);
    auto m = std::make_shared<TeamMember>();
    m->name = "Ann";
    m->experience_years = 12;
    s->team.push_back(m);
    auto ses = std::make_shared<Session>();
    ses->number = 1;
    // Listed second node first, so "1, 2" below can only come from sorting by the study's node
    // order.
    ses->node_ids = {n2->id, "missing", s->nodes[0]->id};
    s->sessions.push_back(ses);
    auto pl = std::make_shared<ParkingLotItem>();
    pl->ref = "PL-001";
    pl->closed = true;
    auto pl2 = std::make_shared<ParkingLotItem>();
    pl2->ref = "PL-002";
    s->parking_lot = {pl, pl2};

    Built b = build(*s);
    const QStringList names = b.book->sheet_names();
    // "Attendance" and "HAZOP worksheet" are absent from the empty study's list; here they must
    // appear in their places between the others.
    EXPECT_EQ(names.mid(0, 9), QStringList({"Study", "Summary", "Risk matrix", "Team", "Attendance", "Sessions",
                                           "Drawings", "Nodes", "HAZOP worksheet"}));
    // The kind is checked as well as the text, because a formula cell returns its formula as text
    // and would pass the text check alone.
    EXPECT_EQ(b.sheet("Study").cell("B1").kind(), xlsx::Kind::String);
    EXPECT_EQ(text_at(b.sheet("Study"), "B1"), "=1+1");
    EXPECT_EQ(b.sheet("Team").cell("E2").number(), 12);
    // Nodes reviewed in the study's node order; unknown ids skipped.
    EXPECT_EQ(text_at(b.sheet("Sessions"), "F2"), "1, 2");
    xlsx::Sheet& nodes = b.sheet("Nodes");
    EXPECT_EQ(text_at(nodes, "I2"), "P&ID-2, ?, P&ID-1");
    // A node without a number shows its one-based position, so the second node reads "2".
    EXPECT_EQ(text_at(nodes, "A3"), "2");
    EXPECT_EQ(text_at(nodes, "B3"), "#2563eb");   // the palette colour of position 1
    // The fill takes the same colour without "#" and in capitals.
    EXPECT_EQ(nodes.cell("B3").fill().color, "2563EB");
    xlsx::Sheet& park = b.sheet("Parking lot");
    EXPECT_EQ(text_at(park, "H2"), "Yes");
    // An item that isn't closed leaves the cell empty; it doesn't say "No".
    EXPECT_TRUE(park.cell("H3").empty());
}

TEST(XlsxAssembly, BuiltStudySavesAndReadsBack) {
    testkit::BuildSpec plan;
    plan.lopa = 3;
    auto s = testkit::build_study(plan);
    s->parking_lot.push_back(std::make_shared<ParkingLotItem>());
    s->parking_lot.back()->text = QString::fromUtf8("=HYPERLINK(\"http://x\",\"click\")\x01");
    // Taken after the last change to the study and before the export, so any difference afterwards
    // comes from the export.
    const std::string before = store::study_json(*s);
    QByteArray bytes = exports::export_xlsx(*s);
    EXPECT_EQ(store::study_json(*s), before);   // the study is left untouched

    QTemporaryDir dir;
    const QString path = dir.filePath("study.xlsx");
    ASSERT_TRUE(write_file(path, bytes));
    auto [code, out] = run_check({"dump", path});
    // A failed dump ends the test here, since its output may not be JSON and parsing it would
    // throw.
    ASSERT_EQ(code, 0) << out.toStdString();
    json d = json::parse(out.toStdString());
    EXPECT_EQ(d["sheets"][0], "Study");
    EXPECT_EQ(d["sheets"][1], "Summary");
    EXPECT_EQ(d["sheets"][2], "Risk matrix");
    EXPECT_NE(d["calc"].get<std::string>().find("fullCalcOnLoad=\"1\""), std::string::npos);
    // Typed text is a string cell in the file; export formulas are formulas.
    const json& park = d["book"]["Parking lot"]["cells"];
    // The cell is found by its text, not its address, as the built study may have items of its
    // own. The flag makes the test fail if no cell matches and the checks in the loop never run.
    bool found = false;
    for (auto it = park.begin(); it != park.end(); ++it)
        if (it.value()["v"].is_string() && it.value()["v"].get<std::string>().rfind("=HYPERLINK", 0) == 0) {
            EXPECT_EQ(it.value()["t"], "s");
            EXPECT_EQ(it.value()["v"], "=HYPERLINK(\"http://x\",\"click\")");   // the control character is gone
            found = true;
        }
    EXPECT_TRUE(found);
    const json& summary = d["book"]["Summary"]["cells"];
    EXPECT_EQ(summary["C4"]["t"], "f");
    EXPECT_EQ(d["book"]["Risk profile"]["charts"], 1);
    EXPECT_FALSE(d["book"]["HAZOP worksheet"]["validations"].empty());
    EXPECT_FALSE(d["book"]["LOPA worksheet"]["cf"].empty());
    // Freezing at C4 keeps rows 1 to 3 and columns A and B in view.
    EXPECT_EQ(d["book"]["LOPA worksheet"]["freeze"], "C4");
}

}  // namespace hzn::xltest
