/*
 * Follows a study from memory to disk and back: it is written as text, the text is hashed, the
 * hash goes into a chained record of saves and issued revisions, and all of it goes into one file.
 * Reading takes the hash from the study as the file holds it, so that verify can compare it with
 * the last save. The tests change one thing at a time, in memory or in the bytes, and check that
 * it is noticed or refused with the right message. Others cover the limit on nesting, failed
 * writes, and processes killed in the middle of a save. File tests work in a temporary folder,
 * apart from those for the checked-in example.
 */
#include "hzn/store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/jsonio.h"
#include "hzn/risk.h"
#include "support/builder.h"
#include "support/study_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using namespace hzn;
using namespace hzn::model;
namespace store = hzn::store;

namespace {

// Only the seed varies; the rest of the plan keeps its defaults. The tests rely on what these
// defaults yield: at least two consequences in the first cause, a safeguard on the first one, and
// a LOPA scenario.
Ptr<Study> small_study(std::uint64_t seed = 7) {
    testkit::BuildSpec plan;
    plan.seed = seed;
    return testkit::build_study(plan);
}

// A failed open is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with empty bytes.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// ASSERT leaves only this helper, not the test that called it. The file is flushed and closed when
// `f` goes out of scope, so the bytes can be read back right after the call.
void write_bytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// Gives a reference into the study itself, so what is assigned through it changes the study.
// Nothing is checked on the way down: every list on the path needs at least one element.
Consequence& first_row(Study& s) { return *s.nodes[0]->items[0]->causes[0]->consequences[0]; }

// Each test gets a new fixture and with it an empty folder of its own, which is removed with its
// contents when the test ends.
class StoreFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name = "study.zirv") const { return dir.filePath(name); }
};

}  // namespace

// ---------------------------------------------------------------- study text

TEST(StudyJson, EqualContentEqualTextAnyChangeAnotherText) {
    auto s = small_study();
    const std::string base = store::study_json(*s);
    // A clone and a trip through the map form must give the same text to the byte, since the hash
    // is taken over this text.
    EXPECT_EQ(store::study_json(*s->clone()), base);
    EXPECT_EQ(store::study_json(*Study::model_validate(s->model_dump())), base);

    // Each edit is small and must still show in the text. The rank edit uses `% 5 + 1`, which
    // never gives back a rank from 1 to 5 unchanged: 3 becomes 4, and 5 becomes 1. The two custom
    // edits store 1.0 and 1, which have to stay distinct as text.
    struct Edit {
        const char* what;
        std::function<void(Study&)> apply;
    } edits[] = {
        {"deep text", [](Study& x) { first_row(x).safeguards[0]->tag += "A"; }},
        {"rank to none", [](Study& x) { first_row(x).severity.reset(); }},
        {"rank value", [](Study& x) { first_row(x).likelihood = *first_row(x).likelihood % 5 + 1; }},
        {"order of rows",
         [](Study& x) {
             auto& l = x.nodes[0]->items[0]->causes[0]->consequences;
             std::swap(l[0], l[1]);
         }},
        {"custom value", [](Study& x) { first_row(x).custom["k"] = 1.0; }},
        {"custom int vs float", [](Study& x) { first_row(x).custom["k"] = 1; }},
        {"matrix cell", [](Study& x) { x.risk_matrix->cells.erase("1,1"); }},
        {"flag", [](Study& x) { x.config->daily_mode = true; }},
        {"NaN target", [](Study& x) { x.lopa[0]->ief_per_yr = std::numeric_limits<double>::quiet_NaN(); }},
        {"quote in text", [](Study& x) { x.info->title += "\""; }},
    };
    // Starts with the unedited text, and each edit adds its own. An insert that reports no new
    // element means that two different studies share a text, and so would share a hash.
    std::set<std::string> seen{base};
    for (const auto& e : edits) {
        // Editing a clone keeps the edits apart; applied to one study they would pile up and hide
        // an edit that changes nothing.
        auto c = s->clone();
        e.apply(*c);
        const std::string t = store::study_json(*c);
        EXPECT_NE(t, base) << e.what;
        EXPECT_TRUE(seen.insert(t).second) << e.what << " gives the text of an earlier edit";
    }
}

TEST(StudyJson, IsTheCompactTextOfTheMapForm) {
    auto s = small_study(11);
    first_row(*s).custom = json{{"n", 2.0}, {"i", -3}, {"t", "a\u00e9\n\t\x01"}, {"l", json::array({1, nullptr})}};
    first_row(*s).text = QString::fromUtf8("Tab\tquote\" back\\slash – ∆ 😀");
    const std::string text = store::study_json(*s);
    // The study's own writer and the writer for map forms must agree byte for byte. A saved hash
    // comes from a study in memory, while the check on reading hashes the study member of the
    // file, so a difference in spelling would look like a changed study.
    EXPECT_EQ(text, store::compact_json(s->model_dump()));
    EXPECT_EQ(json::parse(text), s->model_dump());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    // Looked for in the text itself, as a comparison of parsed values need not tell 2.0 from 2.
    EXPECT_NE(text.find("\"n\":2.0"), std::string::npos) << "a float stays a float";
}

// The study's text, a map form's text and the program's other JSON writer
// escape every character the same way: the short forms, \u00XX for the
// other control characters, everything else (DEL and non-ASCII included)
// as UTF-8.  A text field, a map-form string and a map-form key each.
TEST(StudyJson, EveryWriterEscapesTextTheSameWay) {
    struct Case {
        const char* what;
        std::string text;      // UTF-8
        std::string literal;   // as written
    };
    std::string all_ascii, all_ascii_literal = "\"";
    // Builds the expected text for all 128 ASCII characters by a separate, simple rule, to compare
    // the writers with.
    for (int c = 0; c < 0x80; ++c) {
        all_ascii.push_back(char(c));
        static const char* const shorts[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
        if (c >= 8 && c <= 13 && shorts[c - 8]) all_ascii_literal += shorts[c - 8];
        else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            all_ascii_literal += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
        } else if (c == '"') all_ascii_literal += "\\\"";
        else if (c == '\\') all_ascii_literal += "\\\\";
        else all_ascii_literal.push_back(char(c));
    }
    all_ascii_literal += "\"";
    const std::vector<Case> cases = {
        {"short forms", "\"\\\n\r\t\b\f/", R"("\"\\\n\r\t\b\f/")"},
        {"other controls", std::string("a\x01") + '\0' + "\x1f" + "b", R"("a\u0001\u0000\u001fb")"},
        {"DEL and non-ASCII", "\x7f\u00e9 \u2013 \U0001F600", "\"\x7f\u00e9 \u2013 \U0001F600\""},
        {"empty", "", "\"\""},
        {"every ASCII character", all_ascii, all_ascii_literal},
    };
    jsonio::WriteOptions one_line;
    one_line.indent = -1;
    one_line.ensure_ascii = false;
    for (const Case& c : cases) {
        // The length is passed on because some cases contain a zero byte, at which a conversion
        // from a plain C string would stop.
        const QString text = QString::fromUtf8(c.text.data(), qsizetype(c.text.size()));
        auto s = small_study();
        s->info->title = text;
        // The same string serves as key and value, so one search of the text covers both places.
        first_row(*s).custom = json{{c.text, c.text}};
        const std::string written = store::study_json(*s);
        EXPECT_NE(written.find("\"title\":" + c.literal), std::string::npos) << c.what;
        EXPECT_NE(written.find("\"custom\":{" + c.literal + ":" + c.literal + "}"), std::string::npos) << c.what;
        EXPECT_EQ(store::compact_json(json(c.text)), c.literal) << c.what;
        EXPECT_EQ(jsonio::dumps(json(c.text), one_line), c.literal) << c.what;
        EXPECT_EQ(written, store::compact_json(s->model_dump())) << c.what;
    }
    // A lone surrogate of a text field becomes U+FFFD.
    auto s = small_study();
    // A high surrogate without its partner has no UTF-8 form. Only that half is replaced; the x
    // after it must survive.
    s->info->title = QString(QChar(0xD800)) + QLatin1Char('x');
    EXPECT_NE(store::study_json(*s).find("\"title\":\"\uFFFDx\""), std::string::npos);
}

TEST(StudyJson, SnapshotRoundTripsOddNumbersAndText) {
    auto s = small_study();
    // These values strain a number writer: 0.1 + 0.2 needs 17 significant digits to be read back
    // exactly, and the infinities and NaN have no form in standard JSON.
    const double odd[] = {0.0, -1.5, 1e-300, 1e300, 0.1 + 0.2, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (double v : odd) {
        auto c = s->clone();
        c->lopa[0]->ief_per_yr = v;
        const std::string t = store::study_json(*c);
        auto back = store::study_from_json(t);
        // For NaN this passes only if the comparison of studies treats two NaN values as equal,
        // which a plain comparison of doubles does not. Comparing the second text with the first
        // also shows that the spelling is stable.
        EXPECT_TRUE(*back == *c) << t.substr(0, 0) << v;
        EXPECT_EQ(store::study_json(*back), t) << v;
    }
    auto c = s->clone();
    QString lone = "x";
    lone.append(QChar(0xD800));
    c->info->title = lone;
    auto back = store::study_from_json(store::study_json(*c));
    EXPECT_EQ(back->info->title, QString::fromUtf8("x\uFFFD")) << "a lone surrogate is written as U+FFFD";
    // A field of the wrong kind, a list at the top and text that breaks off all arrive as
    // InvalidValue, so a caller has one type to catch.
    EXPECT_THROW(store::study_from_json("{\"nodes\": 5}"), InvalidValue);
    EXPECT_THROW(store::study_from_json("[]"), InvalidValue);
    EXPECT_THROW(store::study_from_json("{"), InvalidValue);
}

TEST(StudyHash, IsSha256OfTheStudyText) {
    // The well-known test value for "abc" ties the function to real SHA-256. Without it, the
    // comparisons below would only show that the code agrees with itself.
    EXPECT_EQ(hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto s = small_study();
    const QString h = store::study_hash(*s);
    EXPECT_EQ(h.size(), 64);
    EXPECT_EQ(h, hash::sha256_hex(store::study_json(*s)));
    EXPECT_EQ(store::study_hash(*s->clone()), h);
    s->info->title += " ";
    EXPECT_NE(store::study_hash(*s), h);
}

// ---------------------------------------------------------------- file record

TEST(FileRecord, SaveChainVerifiesAndEveryTamperingIsFound) {
    auto s = small_study();
    store::FileRecord f;
    // The times are passed in so that the messages expected below can quote them.
    f.record_save(*s, "first", "ann", "2024-01-01T10:00:00Z");
    s->info->title = "changed";
    f.record_save(*s, "second", "bob", "2024-01-02T10:00:00Z");
    // The empty user name is replaced by the current user. The title has not changed since the
    // second save, and an unchanged study may still be saved again.
    const auto& third = f.record_save(*s, "third", "", "2024-01-03T10:00:00Z");
    EXPECT_EQ(third.user, store::current_user());
    EXPECT_EQ(third.sha256, store::study_hash(*s));
    // The first entry has no predecessor and holds an empty link; each later one holds the chain
    // value of the entry before it. This lets verify notice entries that were removed or swapped.
    EXPECT_EQ(f.history[0].prev, "");
    EXPECT_EQ(f.history[1].prev, f.history[0].chain);
    EXPECT_TRUE(f.verify().isEmpty());

    // In the "cut" case the middle entry goes, so the third moves up and is reported as Save 2
    // with its own time. Its link still names the removed entry. The "study" case leaves the
    // history intact and changes only the hash of the file's study, which then differs from that
    // of the last save.
    struct Tamper {
        const char* what;
        std::function<void(store::FileRecord&)> apply;
        const char* expect;
    } cases[] = {
        {"note", [](store::FileRecord& r) { r.history[1].note = "edited"; }, "Save 2 (2024-01-02T10:00:00Z): its entry was changed"},
        {"hash", [](store::FileRecord& r) { r.history[0].sha256[0] = r.history[0].sha256[0] == 'a' ? 'b' : 'a'; }, "Save 1"},
        {"cut", [](store::FileRecord& r) { r.history.erase(r.history.begin() + 1); }, "Save 2 (2024-01-03T10:00:00Z): its link to the save before is broken"},
        {"reorder", [](store::FileRecord& r) { std::swap(r.history[1], r.history[2]); }, "link to the save before is broken"},
        {"study", [](store::FileRecord& r) { r.file_sha256 = QString(64, '0'); }, "does not match its last save"},
    };
    for (const auto& c : cases) {
        // Works on a copy, so every case tampers with a record that verified without complaint
        // just before.
        auto g = f;
        c.apply(g);
        const auto p = g.verify();
        ASSERT_FALSE(p.isEmpty()) << c.what;
        EXPECT_TRUE(p.join("\n").contains(c.expect)) << c.what << ": " << p.join("\n").toStdString();
    }
}

TEST(FileRecord, IssueFreezesACopyAndRefusesEmptyOrRepeatedRevisions) {
    auto s = small_study();
    store::FileRecord f;
    f.record_save(*s, "saved", "ann");
    // Blanks around the revision and the purpose are trimmed. This matters for the test of
    // repeated names, which would otherwise take " A" and "A" for two revisions.
    const auto& r = f.issue(*s, "  A ", " For review ", "ann", "2024-02-01");
    EXPECT_EQ(r.revision, "A");
    EXPECT_EQ(r.purpose, "For review");
    EXPECT_EQ(r.date, "2024-02-01");
    EXPECT_EQ(r.sha256, store::study_hash(*s));
    // The revision notes the chain value of the latest save, which fixes its place in the history.
    EXPECT_EQ(r.after, f.history.back().chain);
    // Taken before the title changes, so it shows what the issued copy must still contain
    // afterwards.
    const auto frozen = s->clone();
    s->info->title = "edited after issue";

    auto issued = f.issued_study("A");
    EXPECT_TRUE(*issued == *frozen);
    EXPECT_FALSE(*issued == *s);
    EXPECT_TRUE(f.verify().isEmpty());

    try {
        // Upper and lower case count as the same name, and the message quotes the name as first
        // issued. A name of blanks only is refused too, while an empty purpose is allowed.
        f.issue(*s, "a", "");
        ADD_FAILURE() << "repeated revision accepted";
    } catch (const InvalidValue& e) {
        EXPECT_EQ(e.message(), "Rev A has already been issued: give the new revision another name.");
    }
    EXPECT_THROW(f.issue(*s, " \t", "x"), InvalidValue);
    EXPECT_EQ(f.issues.size(), 1u);
    f.issue(*s, "B", "");
    EXPECT_EQ(f.issues.size(), 2u);
    EXPECT_EQ(f.issues[1].purpose, "");
    EXPECT_THROW(f.issued_study("C"), NotFound);

    auto g = f;
    // The copy itself is forged while the stored hash stays. issued_study has to compare the two
    // before it hands out the study, or the forged title would pass as the issued one.
    g.issues[0].study["info"]["title"] = "forged";
    EXPECT_THROW(g.issued_study("A"), InvalidValue);
    EXPECT_TRUE(g.verify().join("\n").contains("Rev A: its frozen copy does not match"));
    g = f;
    // The frozen study is untouched here, so only the seal over the entry can reveal the change.
    g.issues[0].purpose = "For construction";
    EXPECT_TRUE(g.verify().join("\n").contains("Rev A: its entry was changed after it was issued."));
    g = f;
    // A null value stands for a copy that is gone. It has a message of its own, apart from that
    // for a copy that does not match.
    g.issues[0].study = json();
    EXPECT_THROW(g.issued_study("A"), InvalidValue);
    EXPECT_TRUE(g.verify().join("\n").contains("Rev A: its frozen copy is missing."));
}

// ---------------------------------------------------------------- study files

TEST_F(StoreFile, WriteReadRoundTripGivesEqualStudyHashAndRecord) {
    auto s = testkit::build_study({3, 2, 2, 3, 2, 6, 3, 5, 3, 42});
    first_row(*s).text = QString::fromUtf8("Überdruck – ∆p > 3 bar\nzweite Zeile 😀");
    first_row(*s).custom = json{{"x", 2.5}, {"n", 3}};
    s->lopa[0]->ief_per_yr = std::numeric_limits<double>::quiet_NaN();   // a data gap, read back as it was
    store::FileRecord f;
    store::save_study_file(path(), *s, f, "first save", "ann");
    // The revision is added to the record in memory only; it reaches the disk with the save that
    // follows. An issue adds no save entry, which is why the history ends up with two and not
    // three.
    f.issue(*s, "A", "For review", "ann");
    const auto saved = store::save_study_file(path(), *s, f, "Issued Rev A", "ann");
    EXPECT_EQ(f.history.size(), 2u);
    EXPECT_EQ(f.file_sha256, saved.sha256);

    auto back = store::read_study_file(path());
    EXPECT_TRUE(*back.study == *s);
    EXPECT_EQ(store::study_hash(*back.study), store::study_hash(*s));
    // The records are compared through their compact text, which covers every member that is
    // written.
    EXPECT_EQ(store::compact_json(back.file.to_json()), store::compact_json(f.to_json()));
    EXPECT_EQ(back.file.file_sha256, saved.sha256);
    EXPECT_TRUE(back.file.verify().isEmpty()) << back.file.verify().join("\n").toStdString();
    EXPECT_TRUE(*back.file.issued_study("A") == *s);

    // Writing what was read gives the same bytes.
    const QByteArray first = read_bytes(path());
    // Goes through the test helper instead of save_study_file, because a save would add a history
    // entry and the bytes could not be equal.
    testkit::write_study_file(path("copy.zirv"), *back.study, back.file);
    EXPECT_EQ(read_bytes(path("copy.zirv")), first);
    EXPECT_TRUE(first.startsWith("{\n \"format\": \"zirv-study\",\n \"format_version\": 1,"));
}

TEST_F(StoreFile, AStudyChangedInTheFileIsReportedByVerify) {
    auto s = small_study();
    store::FileRecord f;
    store::save_study_file(path(), *s, f, "saved", "ann");
    QByteArray b = read_bytes(path());
    // The title is put in as it stands, without JSON escapes, and so must not contain characters
    // that need them. The assertion after it catches a search text that does not occur, which
    // would leave the file unedited.
    const QByteArray title = "\"title\": \"" + s->info->title.toUtf8() + "\"";
    ASSERT_TRUE(b.contains(title));
    b.replace(title, "\"title\": \"Edited by hand\"");
    write_bytes(path(), b);
    auto back = store::read_study_file(path());
    EXPECT_EQ(back.study->info->title, "Edited by hand");
    // Reading succeeds and shows the edited title; the mismatch comes up only when verify is
    // called. Opening a file does not by itself say that its history fits.
    EXPECT_TRUE(back.file.verify().join("\n").contains("does not match its last save"));
}

TEST_F(StoreFile, FilesFromModelsWithOtherFieldsStillVerify) {
    // A file written by a version whose study has a field more, or one less,
    // than this version's: its save hashes are over the study as written.
    for (const bool more : {true, false}) {
        json doc = json::parse(store::file_text(*small_study(), store::FileRecord()));
        if (more)
            doc["study"]["future_field"] = json{{"x", 1}};
        else
            doc["study"].erase("project_folder");
        // The save entry is made by hand, since record_save would hash the study as this version
        // writes it. The chain value is worked out last, after the other members are set, because
        // it depends on them.
        store::SaveRecord e;
        e.saved_at = "2024-05-01T08:00:00Z";
        e.user = "ann";
        e.sha256 = hash::sha256_hex(store::compact_json(doc["study"]));
        e.chain = e.expected_chain();
        doc["file"]["history"] = json::array({e.to_json()});
        // The hash has to be taken from the study member as it stands in the file. A hash over the
        // model would be that of a study with other fields, and every file from such a version
        // would seem changed.
        auto back = store::parse_study_file(doc.dump(1), "v.zirv");
        EXPECT_TRUE(back.file.verify().isEmpty()) << more << back.file.verify().join("\n").toStdString();
    }
}

TEST_F(StoreFile, TheFileHashIsOverTheStudyAsTheFileHoldsItWhateverItsSpelling) {
    // The hash taken while reading is the hash of the compact text of the
    // study member as read: escapes, number spellings, repeated keys and a
    // second study member all give what a re-serialisation gives.
    const std::string study = store::compact_json(json::parse(store::file_text(*small_study(), {}))["study"]);
    // The closing brace is cut off so that the cases can append one more member to a complete
    // study and close it again.
    ASSERT_EQ(study.back(), '}');
    const std::string body = study.substr(0, study.size() - 1);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"as written", study},
        {"pretty", json::parse(study).dump(3)},
        {"escapes", body + R"(, "x_text": "a\/b \u00e9 \u0001 \"q\" \\ \n \ud83d\ude00 ü")" + "}"},
        {"numbers", body + R"(, "x_num": [1.50, 1e2, -0, 0.1E-3, 123456789012345678901234, 18446744073709551615, -12])" + "}"},
        {"empty and nested", body + R"(, "x_nest": {"a": [], "b": {}, "c": [[1, [2, {"d": null}]], true, false]})" + "}"},
        {"repeated key", body + R"(, "x_dup": {"k": 1, "j": 2, "k": 3})" + "}"},
        {"not finite", body + R"(, "x_nan": [NaN, Infinity, -Infinity])" + "}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const std::string file = std::string("{\"format\": \"zirv-study\", \"format_version\": 1, \"study\": ") + text +
                                 ", \"file\": {}}";
        const auto read = store::parse_study_file(file, "t.zirv");
        // The expected value takes the long way: parse the whole file, write the study compactly,
        // hash that. It uses the store's own parser, because one case holds NaN and Infinity,
        // which standard JSON does not allow.
        EXPECT_EQ(read.file.file_sha256, hash::sha256_hex(store::compact_json(store::parse_json(file)["study"])));
    }
    // A second study member: the last one is the study, and the hash is its own.
    const std::string twice = std::string("{\"format\": \"zirv-study\", \"format_version\": 1, \"study\": ") +
                              body + ", \"title_x\": 1}, \"study\": " + study + "}";
    const auto read = store::parse_study_file(twice, "t.zirv");
    EXPECT_EQ(read.file.file_sha256, hash::sha256_hex(study));
}

TEST_F(StoreFile, RefusesWhatItCannotReadWithAClearMessage) {
    const std::string good = store::file_text(*small_study(), store::FileRecord());
    // Each case parses the valid file again and changes one thing, so its message can only come
    // from that change.
    auto with = [&](const std::function<void(json&)>& f) {
        json j = json::parse(good);
        f(j);
        return j.dump(1);
    };
    // The order of the checks shows in the cases. A file of format 7 whose study is not even valid
    // JSON is still reported as newer, so the version must be found without reading the whole
    // text. A file cut in half keeps its tag and is called damaged, while text without the tag is
    // called no study file.
    struct Case {
        const char* what;
        std::string bytes;
        const char* expect;
    } cases[] = {
        {"empty", "", "in.zirv is empty: it is not a Zirv study file."},
        {"blank", " \n\t", "in.zirv is empty"},
        {"text", "Hello, this is a letter.", "in.zirv is not a Zirv study file."},
        {"binary", std::string("PK\x03\x04\x00\x01", 6), "in.zirv is not a Zirv study file."},
        {"array", "[1,2,3]", "in.zirv is not a Zirv study file."},
        {"other tag", with([](json& j) { j["format"] = "zirv-risk-matrix"; }), "in.zirv is not a Zirv study file."},
        {"no tag", with([](json& j) { j.erase("format"); }), "in.zirv is not a Zirv study file."},
        {"newer", with([](json& j) { j["format_version"] = 2; }),
         "in.zirv was written by a newer version of Zirv (format 2). This version reads study files up to format 1: "
         "update Zirv to open it."},
        {"newer and unreadable", "{\"format\": \"zirv-study\", \"format_version\": 7, \"study\": {\"x\": new-syntax}}",
         "newer version of Zirv (format 7)"},
        {"version text", with([](json& j) { j["format_version"] = "1"; }), "in.zirv has an unknown format version (\"1\")"},
        {"version zero", with([](json& j) { j["format_version"] = 0; }), "unknown format version (0)"},
        {"no version", with([](json& j) { j.erase("format_version"); }), "unknown format version (none)"},
        {"truncated", good.substr(0, good.size() / 2), "in.zirv is damaged: it is not complete JSON text"},
        {"no study", with([](json& j) { j.erase("study"); }), "in.zirv is damaged: it holds no study."},
        {"bad type", with([](json& j) { j["study"]["nodes"] = 5; }), "in.zirv is damaged: Study.nodes: expected a list of records."},
        {"bad rank", with([](json& j) { j["study"]["nodes"][0]["items"][0]["causes"][0]["consequences"][0]["severity"] = "high"; }),
         "in.zirv is damaged: Consequence.severity: expected a whole number."},
        {"bad record", with([](json& j) { j["file"]["history"] = "none"; }), "in.zirv is damaged: its file record cannot be read"},
        {"bad save", with([](json& j) { j["file"]["history"] = json::array({{{"note", 3}}}); }), "its file record cannot be read"},
    };
    for (const auto& c : cases) {
        try {
            // The name is used for the messages only; the bytes come from memory and no such file
            // exists.
            store::parse_study_file(c.bytes, "in.zirv");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const InvalidValue& e) {
            EXPECT_TRUE(e.message().contains(c.expect)) << c.what << ": " << e.message().toStdString();
        }
    }
    // A byte-order mark and a study without a file record are accepted.
    auto ok = store::parse_study_file("\xEF\xBB\xBF" + with([](json& j) { j.erase("file"); }), "in.zirv");
    EXPECT_TRUE(ok.file.history.empty());
}

TEST_F(StoreFile, RefusedFilesAreNeverOverwritten) {
    // The tag is right and only the version is too high, so this is a study file that this program
    // cannot read. Saving has to look at the target before writing, or the newer content would be
    // lost.
    const std::string newer = "{\n \"format\": \"zirv-study\",\n \"format_version\": 3,\n \"study\": {}\n}\n";
    write_bytes(path(), QByteArray::fromStdString(newer));
    EXPECT_THROW(store::read_study_file(path()), InvalidValue);
    auto s = small_study();
    store::FileRecord f;
    try {
        store::save_study_file(path(), *s, f, "over it", "ann");
        ADD_FAILURE() << "a newer file was overwritten";
    } catch (const InvalidValue& e) {
        EXPECT_TRUE(e.message().contains("study.zirv was written by a newer version of Zirv (format 3): it is not overwritten"))
            << e.message().toStdString();
    }
    EXPECT_EQ(read_bytes(path()).toStdString(), newer);
    EXPECT_TRUE(f.history.empty()) << "the failed save leaves no entry";

    // A damaged file of ours stays as it is on reading.
    const std::string damaged = newer.substr(0, 30);
    write_bytes(path("damaged.zirv"), QByteArray::fromStdString(damaged));
    EXPECT_THROW(store::read_study_file(path("damaged.zirv")), InvalidValue);
    EXPECT_EQ(read_bytes(path("damaged.zirv")).toStdString(), damaged);
}

TEST_F(StoreFile, FailedWritesLeaveTargetAndHistoryAlone) {
    auto s = small_study();
    store::FileRecord f;
    // A missing folder is reported as FileError and not created. The history stays empty, since an
    // entry for a save that never reached the disk would break the link between record and file.
    EXPECT_THROW(store::save_study_file(dir.filePath("missing/folder/x.zirv"), *s, f, "n", "ann"), FileError);
    EXPECT_TRUE(f.history.empty());

    write_bytes(path("real.zirv"), "keep");
    // Saving to a symbolic link is refused. Neither the file behind the link nor the history may
    // change.
    std::filesystem::create_symlink(path("real.zirv").toStdString(), path("link.zirv").toStdString());
    EXPECT_THROW(store::save_study_file(path("link.zirv"), *s, f, "n", "ann"), FileError);
    EXPECT_EQ(read_bytes(path("real.zirv")), "keep");
    EXPECT_TRUE(f.history.empty());
    // A file that is not there gives FileError, unlike one whose content is refused, which gives
    // InvalidValue.
    EXPECT_THROW(store::read_study_file(path("nothing.zirv")), FileError);
}

TEST(ExampleFile, TheCheckedInExampleOpensAndVerifies) {
    // The folder with the test data comes from the environment. An unset variable yields an empty
    // string, and the assertion stops the test before a path is built from it.
    const QString data = qEnvironmentVariable("HZN_TEST_DATA");
    ASSERT_FALSE(data.isEmpty());
    auto f = store::read_study_file(data + "/example.zirv");
    EXPECT_FALSE(f.study->nodes.empty());
    EXPECT_FALSE(f.file.history.empty());
    EXPECT_EQ(f.file.issues.size(), 1u);
    EXPECT_TRUE(f.file.verify().isEmpty()) << f.file.verify().join("\n").toStdString();
    EXPECT_TRUE(hzn::risk::matrix_problems(*f.study->risk_matrix).isEmpty());
    // Holds because the example was not edited between the issue and its last save. An example
    // generated in another order would fail here.
    EXPECT_TRUE(*f.file.issued_study(f.file.issues[0].revision) == *f.study);
    // Written by this writer: reading and writing gives the same bytes (but
    // for the version that wrote it).
    auto without_writer = [](QByteArray b) {
        // Cuts from the line break before the member up to the next line break, so the lines
        // around it join without a gap. Bytes without that member are returned as they are. Both
        // sides of the comparison go through it.
        const qsizetype at = b.indexOf("\n \"written_by\"");
        return at < 0 ? b : b.remove(at, b.indexOf('\n', at + 1) - at);
    };
    const QByteArray bytes = read_bytes(data + "/example.zirv");
    EXPECT_EQ(without_writer(QByteArray::fromStdString(store::file_text(*f.study, f.file))), without_writer(bytes));
}

// Regenerates tests/data/example.zirv:
//   test_platform_store --gtest_also_run_disabled_tests --gtest_filter='*WriteExampleFile'
TEST(ExampleFile, DISABLED_WriteExampleFile) {
    // The DISABLED_ prefix makes the test framework skip this unless asked, so a normal run does
    // not rewrite the checked-in file. Fixed seed, names and times keep the result the same from
    // one run to the next.
    testkit::BuildSpec plan{2, 1, 1, 2, 2, 2, 1, 3, 1, 2024};
    auto s = testkit::build_study(plan);
    s->info->title = "Example study: feed section";
    store::FileRecord f;
    f.record_save(*s, "First save", "A. Berg", "2024-03-01T15:30:00Z");
    f.issue(*s, "A", "For review", "A. Berg", "2024-03-01");
    f.issues.back().issued_at = "2024-03-01T15:31:00Z";
    // The time of issue was just replaced by a fixed one, so the seal has to be worked out again.
    // Changing a sealed entry and leaving its old seal is what verify reports as a change after
    // the issue.
    f.issues.back().seal = f.issues.back().expected_seal();
    f.record_save(*s, "Issued Rev A", "A. Berg", "2024-03-01T15:31:05Z");
    const QString out = qEnvironmentVariable("HZN_SOURCE_DIR") + "/tests/data/example.zirv";
    testkit::write_study_file(out, *s, f);
}

// ---------------------------------------------------------------- nesting limit

namespace {

// A value nested `depth` levels deep ("[[...[1]...]]").
std::string nested(int depth) { return std::string(size_t(depth), '[') + "1" + std::string(size_t(depth), ']'); }

// The text of a study file holding `value` in a study member (custom map of
// the study information) or in an issued revision's copy; with the file's
// own levels, the text nests `depth` levels.
std::string file_with(const std::string& where, int depth) {
    // The text around the value opens seven brackets, so for a depth of 512 the value itself has
    // 505. In the other branch there are five, which leaves 507.
    if (where == "member")   // file { study { nodes [ { items [ { custom { "deep": [...] } } ] } ] } }
        return R"({"format": "zirv-study", "format_version": 1, "study": {"nodes": [{"items": [{"custom": {"deep": )" +
               nested(depth - 7) + "}}]}]}}";
    // file { file { issues [ { study { "deep": [...] } } ] } }
    return R"({"format": "zirv-study", "format_version": 1, "study": {}, "file": {"issues": [{"revision": "A", )"
           R"("study": {"deep": )" +
           nested(depth - 5) + "}}]}}";
}

}  // namespace

TEST(StudyFileDepth, RefusedJustOverTheLimitReadJustUnder) {
    for (const std::string where : {"member", "revision"}) {
        SCOPED_TRACE(where);
        // Checks the helper first: if the bracket count above were off by one, the test would
        // probe the wrong side of the limit.
        ASSERT_EQ(jsonio::nesting_depth(file_with(where, 512)), 512);
        const store::StudyFile ok = store::parse_study_file(file_with(where, 512), "deep.zirv");
        if (where == "member") {   // the deep value is held, and written back as deep
            EXPECT_EQ(jsonio::nesting_depth(store::file_text(*ok.study, ok.file)), 512);
        } else {
            EXPECT_EQ(ok.file.issues.size(), 1u);
        }
        // 513 is the first depth refused. 66000 lies far beyond, and the message must still give
        // the full number, so the count may not stop at the limit.
        for (int depth : {513, 66000}) {
            try {
                store::parse_study_file(file_with(where, depth), "deep.zirv");
                ADD_FAILURE() << depth;
            } catch (const InvalidValue& e) {
                EXPECT_TRUE(e.message().startsWith("deep.zirv is not a Zirv study file: ")) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QString::number(depth) + " levels deep")) << e.message().toStdString();
            }
        }
    }
}

TEST(StudyFileDepth, SnapshotsAndMatricesKeepTheSameLimit) {
    // A study text (an undo snapshot): study { nodes [ { items [ { custom { deep } } ] } ] }.
    auto snapshot = [](int depth) {
        // Six brackets surround the value, one fewer than in a file, as a snapshot has no outer
        // file object.
        return R"({"nodes": [{"items": [{"custom": {"deep": )" + nested(depth - 6) + "}}]}]}";
    };
    EXPECT_NO_THROW(store::study_from_json(snapshot(512)));
    EXPECT_THROW(store::study_from_json(snapshot(513)), InvalidValue);
    // A risk matrix file.
    auto matrix = [](int depth) { return QString::fromStdString(R"({"levels": )" + nested(depth - 1) + "}"); };
    try {
        risk::import_json(matrix(513));
        ADD_FAILURE();
    } catch (const InvalidValue& e) {
        EXPECT_TRUE(e.message().contains("513 levels deep")) << e.message().toStdString();
    }
    // No failure is recorded when the import succeeds, and a refusal is fine too. At exactly 512
    // levels the one wrong outcome is a message about the depth.
    try {
        risk::import_json(matrix(512));   // read, then refused for what it holds
    } catch (const InvalidValue& e) {
        EXPECT_FALSE(e.message().contains("levels deep")) << e.message().toStdString();
    }
}

TEST(StudyFileDepth, AnIssuedCopyKeepsTheFileReadable) {
    // study { nodes [ { items [ { custom { deep } } ] } ] }: the study's own text nests `depth` levels.
    auto study_at = [](int depth) {
        return store::study_from_json(R"({"nodes": [{"items": [{"custom": {"deep": )" + nested(depth - 6) + "}}]}]}");
    };
    // In a file, an issued copy lies below four more levels: the file, its record, the list of
    // issues and the entry. A study of 508 levels thus makes a file of 512, which can still be
    // read. One of 509 would make 513, so the issue itself is refused and leaves no entry, instead
    // of producing a file that cannot be opened again.
    for (int depth : {508, 509}) {
        SCOPED_TRACE(depth);
        auto s = study_at(depth);
        ASSERT_EQ(jsonio::nesting_depth(store::study_json(*s)), depth);
        store::FileRecord rec;
        if (depth == 509) {
            EXPECT_THROW(rec.issue(*s, "A", "For review"), InvalidValue);
            EXPECT_TRUE(rec.issues.empty());
            continue;
        }
        rec.issue(*s, "A", "For review");
        const std::string text = store::file_text(*s, rec);
        EXPECT_EQ(jsonio::nesting_depth(text), 512);
        auto back = store::parse_study_file(text, "issued.zirv");
        EXPECT_EQ(back.file.issues.size(), 1u);
    }
}

// Saves killed at random moments leave their temporary files behind; the
// next save of the same file removes them, so they never pile up.  The
// study file and a day's working copy are written alike.
TEST_F(StoreFile, TheNextSaveRemovesWhatKilledSavesLeft) {
    auto s = small_study();
    first_row(*s).text = QString(3'000'000, QLatin1Char('x'));   // a save long enough to be caught in its write
    // The seed is fixed, but the moment at which a kill strikes still depends on the machine. The
    // test therefore counts what it hit.
    std::mt19937 random(59);
    for (const QString& name : {QStringLiteral("Plant.zirv"), QStringLiteral("Plant 2026-12-29.zirv")}) {
        const QString target = path(name);
        // Counts temporary files in the whole folder, not just those of one target. It works for
        // both names because the first one ends with none left.
        auto left = [&] {
            int n = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
                n += e.path().extension() == ".tmp" ? 1 : 0;
            return n;
        };
        // Kills come at random within two saves' time.
        const auto started = std::chrono::steady_clock::now();
        {
            store::FileRecord f;
            store::save_study_file(target, *s, f, "first", "ann");
        }
        // The length of one real save sets the scale for the waits. The lower bound of 1000
        // microseconds keeps the range of waits from shrinking to nothing on a fast disk.
        const auto save_us = std::max<long long>(
            1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
        // At least 30 kills, and on until 5 of them came during a write.
        int rounds = 0, caught = 0, most = 0;
        // The limit of 300 rounds ends the loop on a machine where kills rarely fall into a write.
        for (; rounds < 30 || (caught < 5 && rounds < 300); ++rounds) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child saves without end until it is killed and never returns into the test
            // framework. The death signal covers the case that the parent dies first; without it
            // the child would go on writing for ever.
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                store::FileRecord f;
                for (;;) store::save_study_file(target, *s, f, "again", "ann");
            }
            // The wait runs from a quarter of a save to two saves, so kills fall at different
            // stages of a write.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<long long>(save_us / 4, 2 * save_us)(random)));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            // Counted only after waitpid has returned. By then the child is gone and can neither
            // add nor remove a file during the count.
            const int now = left();
            caught += now > 0 ? 1 : 0;
            most = std::max(most, now);
        }
        std::cout << name.toStdString() << ": " << rounds << " kills, " << caught
                  << " caught in a write, at most " << most << " temporary file(s) at once";
        EXPECT_GT(caught, 0) << "no kill came during a write: the case shows nothing";
        // A killed save can leave one file, and the next save clears it before leaving its own.
        // Two at once would mean that the clearing does not happen.
        EXPECT_LE(most, 1) << "temporary files of killed saves piled up";
        store::FileRecord f;
        store::save_study_file(target, *s, f, "whole", "ann");
        std::cout << ", " << left() << " after the next save\n";
        EXPECT_EQ(left(), 0);
        // After all the kills, the target must hold one complete study, and the leftovers must be
        // gone without harm to it.
        EXPECT_TRUE(*store::read_study_file(target).study == *s);
    }
}
