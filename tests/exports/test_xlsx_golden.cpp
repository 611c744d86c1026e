// The whole written workbook of a small built study, part by part, beside
// the copy kept with the tests (golden_xlsx_small.txt): any change to what
// the export writes (a cell, a value, a formula, a style, a width, a row
// height, a merge, a validation, a conditional fill, a note, the sheet
// order) shows here, however the writing is done.  The record stamp is
// replaced by "@STAMP@" so that the study's hash and the version do not
// matter; docProps/core.xml (the time of writing) is left out.
//
// After a change that is meant to change the workbook, write the copy anew
// with HZN_UPDATE_GOLDEN=1 and read the difference before keeping it.
#include "exports/xlsx_fixture.h"
#include "hzn/columns.h"
#include "support/builder.h"

#include <QFileInfo>
#include <string>
#include <zip.h>

namespace hzn::xltest {
namespace {

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
}

// A study with what the writer treats specially: merged worksheet cells,
// wrapped texts tall enough for their own row heights (several lines, one
// over a merge of several rows, wide characters), cell formats, a choice
// column with a pick-list, texts with characters a file may not hold, and
// a LOPA worksheet, recommendations and the safeguard register.
Ptr<Study> golden_study() {
    testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 2;
    plan.causes = 2;
    plan.consequences = 3;
    plan.recs = 5;
    plan.lopa = 3;
    Ptr<Study> s = testkit::build_study(plan);
    for (auto& c : columns::layout(*s, "hazop"))
        if (c->key == "loss_of_containment") c->visible = true;
    columns::add_column(*s, "hazop", "Checked", "choice", "consequence", QStringList{"a,b", "c\"d", "e, f"});
    auto& item = *s->nodes[0]->items[0];
    auto& cause = *item.causes[0];
    cause.text = QStringLiteral("A cause told at length, so that its cell, merged over the rows of its three "
                                "consequences, needs more height than the rows have between them.\nSecond line.\n"
                                "Third line.\nFourth line.\nFifth line.\nSixth line.\nSeventh line.");
    auto& c0 = *cause.consequences[0];
    c0.text = QStringLiteral("Overpressure of the drum\nrelief lifts\nflare load\n漢字の説明漢字の説明漢字の説明漢字の説明");
    c0.comments = QStringLiteral("A bell \a and a form feed \f the file cannot hold; a surrogate \xD83D alone.");
    c0.formats["risk"] = json{{"halign", "right"}, {"bold", true}};
    c0.formats["consequence"] = json{{"italic", true}, {"color", "#C00000"}, {"fill", "#FFF2CC"}, {"size", 13}};
    item.formats["guideword"] = json{{"underline", true}, {"font", "Arial"}};
    s->nodes[1]->items[0]->causes[0]->consequences[1]->text = QStringLiteral("=1+1 is a text here, not a formula");
    return s;
}

QString golden_path() {
    return QFileInfo(QStringLiteral(HZN_XLSX_CHECK_SCRIPT)).dir().filePath(QStringLiteral("golden_xlsx_small.txt"));
}

TEST(XlsxGolden, TheWrittenWorkbookOfASmallStudyIsTheKeptOne) {
    Ptr<Study> s = golden_study();
    const std::string stamp = exports::record_stamp(*s).toStdString();
    std::string got;
    for (auto& [name, text] : parts_of(exports::to_xlsx(*s))) {
        replace_all(text, stamp, "@STAMP@");
        got += "=== " + name + " ===\n" + text + "\n";
    }
    const QString path = golden_path();
    if (qEnvironmentVariableIsSet("HZN_UPDATE_GOLDEN")) {
        ASSERT_TRUE(write_file(path, QByteArray::fromStdString(got)));
        GTEST_SKIP() << "written anew: " << path.toStdString();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no kept copy at " << path.toStdString();
    const std::string kept = f.readAll().toStdString();
    if (got == kept) return;
    // The first difference, in its part, with some text around it.
    size_t at = 0;
    while (at < got.size() && at < kept.size() && got[at] == kept[at]) ++at;
    const size_t head = got.rfind("=== ", at);
    const std::string part = head == std::string::npos ? std::string() : got.substr(head, got.find('\n', head) - head);
    const size_t from = at > 80 ? at - 80 : 0;
    ADD_FAILURE() << "the workbook differs from the kept one in " << part << " at " << at << "\n  written: ..."
                  << got.substr(from, 200) << "\n  kept:    ..." << kept.substr(from, 200);
}

}  // namespace
}  // namespace hzn::xltest
