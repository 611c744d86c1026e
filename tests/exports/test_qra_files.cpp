// QRA hand-off files: byte-exact CSV and JSON against golden files, the
// formula guard and quoting of the CSV, and the host's export entry with its
// restore on failure.
#include "exports/qra_fixture.h"

#include "core/errors.h"
#include "hzn/exports.h"
#include "hzn/store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <climits>

using namespace qra_test;
namespace ex = hzn::exports;

namespace {

QString golden_path(const QString& name) {
    return QDir(qEnvironmentVariable("HZN_TEST_DATA")).filePath("qra/" + name);
}

QString read_golden(const QString& name) {
    QFile f(golden_path(name));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// On a mismatch the text written is kept beside the test program for a look.
void expect_golden(const QString& name, const QString& expected, const QString& actual) {
    EXPECT_FALSE(expected.isEmpty()) << "missing golden file " << golden_path(name).toStdString();
    if (expected == actual) return;
    QFile out(QDir::current().filePath("actual_" + name));
    if (out.open(QIODevice::WriteOnly)) out.write(actual.toUtf8());
    ADD_FAILURE() << name.toStdString() << " differs; written to " << out.fileName().toStdString();
}

const QString HEADER =
    "qra_ref,hzn_ref,node,equipment_tag,fluid,item,cause,consequence,severity,likelihood,lopa_ref,"
    "mitigated_frequency_per_yr,frequency_status,frequency_basis,frequency_gaps,target_status,not_credited,"
    "safeguards,data_gaps\r\n";

}  // namespace

TEST(QraFiles, CsvMatchesGoldenFile) {
    auto s = golden_study();
    expect_golden("handoff.csv", read_golden("handoff.csv"), ex::qra_csv(*s));
}

TEST(QraFiles, JsonMatchesGoldenFileWithWholeHashTakenAfterAssignment) {
    auto s = golden_study();
    const QString before = hzn::store::study_hash(*s);
    const QString text = ex::qra_json(*s);
    const QString after = hzn::store::study_hash(*s);
    EXPECT_NE(before, after);   // references were given
    EXPECT_TRUE(text.contains("\"record\": \"" + after + "\",\n"));
    QString expected = read_golden("handoff.json");
    expected.replace("@RECORD@", after);
    expect_golden("handoff.json", expected, text);
}

TEST(QraFiles, StudyWithoutScenariosGivesHeaderAndEmptyArray) {
    auto s = empty_study();
    s->info->title = QString::fromUtf8("Unit 3 \u2013 \"feed\"");
    EXPECT_EQ(ex::qra_csv(*s), HEADER);
    EXPECT_EQ(ex::qra_json(*s), "{\n"
                                "  \"source\": \"hzn\",\n"
                                "  \"study\": \"Unit 3 \\u2013 \\\"feed\\\"\",\n"
                                "  \"study_id\": \"study-1\",\n"
                                "  \"record\": \"" + hzn::store::study_hash(*s) + "\",\n"
                                "  \"scenarios\": []\n"
                                "}");
}

// The formula guard and the quoting, on the equipment tag (fourth field) of
// a single row in an unnamed node: the record begins "SCN-001,1.1.1.a,1,".
TEST(QraFiles, CsvGuardsFormulasAndQuotesOnlyWhereNeeded) {
    struct Case {
        QString value, field;
    };
    const std::vector<Case> cases = {
        {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
        {"+44 1234", "'+44 1234"},
        {QString::fromUtf8("-10 \u00b0C drop"), QString::fromUtf8("'-10 \u00b0C drop")},
        {"@risk", "'@risk"},
        {"\tP-1", "'\tP-1"},                    // guarded, not quoted
        {"\rP-1", "\"'\rP-1\""},                // guarded and quoted for the carriage return
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"one\ntwo", "\"one\ntwo\""},
        {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
        {"P-1 = pump", "P-1 = pump"},            // only the first character counts
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        auto s = empty_study();
        auto n = add_node(*s, "n1", "", "");
        auto q = add_consequence(*add_cause(*add_item(*n, "i1", "Flow"), "c1", "Cause"), "q1", "Release");
        q->equipment_tag = c.value;
        const QString csv = ex::qra_csv(*s);
        ASSERT_TRUE(csv.startsWith(HEADER));
        const QString record = csv.mid(HEADER.size());
        EXPECT_TRUE(record.startsWith("SCN-001,1.1.1.a,1," + c.field + ",")) << record.toStdString();
        EXPECT_TRUE(record.endsWith("\r\n"));
    }
}

// Control characters and NUL bytes typed or pasted into study texts are left
// out of the CSV as the workbook and the report leave them out (tab, line
// feed and carriage return stay), before the formula guard looks at the
// first character.
TEST(QraFiles, CsvLeavesOutControlCharacters) {
    const QChar nul(0);
    struct Case {
        QString value, field;
    };
    const std::vector<Case> cases = {
        {QString("P") + nul + "-1", "P-1"},
        {QString(15, nul), ""},
        {"\x01=SUM(A1:A9)", "'=SUM(A1:A9)"},   // the guard sees the cleaned text
        {"\x1b[31mred", "[31mred"},
        {"a\rb", "\"a\rb\""},                     // a lone carriage return stays, quoted
        {"\x7f" "ok", "\x7f" "ok"},               // DEL is no control character to XML
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        auto s = empty_study();
        auto n = add_node(*s, "n1", "", "");
        auto q = add_consequence(*add_cause(*add_item(*n, "i1", "Flow"), "c1", "Cause"), "q1", "Release");
        q->equipment_tag = c.value;
        const QString record = ex::qra_csv(*s).mid(HEADER.size());
        EXPECT_TRUE(record.startsWith("SCN-001,1.1.1.a,1," + c.field + ",")) << record.toStdString();
    }

    // Every text of a row at once: nothing below a blank but tab, CR and LF.
    auto s = empty_study();
    const QString dirty = QString("A") + nul + "\x01\x1b\x08\x0b\x0c" + "B\rC";
    auto n = add_node(*s, "n1", "1", dirty);
    auto q = add_consequence(*add_cause(*add_item(*n, "i1", dirty), "c1", dirty), "q1", dirty);
    q->fluid = dirty;
    add_safeguard(*q, "g1", dirty);
    const QString csv = ex::qra_csv(*s);
    for (QChar ch : csv)
        if (ch.unicode() < 0x20) EXPECT_TRUE(ch == '\t' || ch == '\r' || ch == '\n') << int(ch.unicode());
    EXPECT_EQ(csv.count("\"AB\rC\""), 4) << csv.toStdString();   // fluid, cause, consequence, safeguard
    EXPECT_TRUE(csv.contains(",\"1 AB\rC\",")) << csv.toStdString();   // the node
    EXPECT_TRUE(csv.contains(",A B C,")) << csv.toStdString();            // the item's label, blanks squashed
}

// The JSON keeps the texts as typed: its writer escapes control characters.
TEST(QraFiles, JsonEscapesControlCharacters) {
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "");
    auto q = add_consequence(*add_cause(*add_item(*n, "i1", "Flow"), "c1", "Cause"), "q1", "Release");
    q->equipment_tag = QString("P") + QChar(0) + "\x01\x1b" + "1\rx";
    const QString text = ex::qra_json(*s);
    EXPECT_TRUE(text.contains("\"equipment_tag\": \"P\\u0000\\u0001\\u001b1\\rx\",")) << text.toStdString();
    for (QChar ch : text) EXPECT_TRUE(ch.unicode() >= 0x20 || ch == '\n') << int(ch.unicode());
}

TEST(QraFiles, JsonKeepsTypedTextUnguardedAndAscii) {
    auto s = golden_study();
    const QString text = ex::qra_json(*s);
    EXPECT_TRUE(text.contains("\"consequence\": \"=SUM(A1:A9)\","));
    EXPECT_TRUE(text.contains("\"cause\": \"-10 \\u00b0C drop\","));
    for (QChar ch : text) ASSERT_LT(ch.unicode(), 128);
    EXPECT_FALSE(text.endsWith('\n'));
}

// ---------------------------------------------------------------- the host's entry

TEST(QraExport, ReportsChangeOnceAndGivesTheWritersText) {
    for (const QString kind : {"qra_csv", "qra_json"}) {
        SCOPED_TRACE(kind.toStdString());
        auto s = golden_study();
        auto copy = golden_study();
        const ex::QraExport first = ex::export_qra(*s, kind);
        EXPECT_TRUE(first.changed);
        EXPECT_EQ(first.text, kind == "qra_csv" ? ex::qra_csv(*copy) : ex::qra_json(*copy));
        const ex::QraExport again = ex::export_qra(*s, kind);
        EXPECT_FALSE(again.changed);   // the references are permanent
        EXPECT_EQ(again.text, first.text);
    }
}

TEST(QraExport, FailureRestoresTheStudy) {
    // One reference can still be issued, the second row's cannot: the first
    // row's new reference and the raised counter must not stay behind.
    auto s = empty_study();
    auto n = add_node(*s, "n1", "", "Drum");
    auto c = add_cause(*add_item(*n, "i1", "More level"), "c1", "Overfill");
    auto a = add_consequence(*c, "qa", "Spill");
    auto b = add_consequence(*c, "qb", "Fire");
    s->counters->scn = INT_MAX - 1;
    const QString before = hzn::store::study_hash(*s);
    for (const QString kind : {"qra_csv", "qra_json"}) {
        SCOPED_TRACE(kind.toStdString());
        EXPECT_THROW(ex::export_qra(*s, kind), hzn::InvalidValue);
        EXPECT_EQ(a->qra_scenario_ref, "");
        EXPECT_EQ(b->qra_scenario_ref, "");
        EXPECT_EQ(s->counters->scn, INT_MAX - 1);
        EXPECT_EQ(hzn::store::study_hash(*s), before);
    }
}

TEST(QraExport, RefusesUnknownKind) {
    auto s = golden_study();
    EXPECT_THROW(ex::export_qra(*s, "qra_xml"), hzn::InvalidValue);
    EXPECT_TRUE(s->nodes[0]->items[0]->causes[0]->consequences[0]->qra_scenario_ref.isEmpty());
}

TEST(QraExport, FileBytesAreUtf8WithoutByteOrderMark) {
    const QString text = QString::fromUtf8("qra_ref,\u00d7\r\n");
    EXPECT_EQ(ex::qra_file_bytes("qra_csv", text), QByteArray("qra_ref,\xC3\x97\r\n"));
    EXPECT_EQ(ex::qra_file_bytes("qra_json", "{}"), QByteArray("{}"));
}
