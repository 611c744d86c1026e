#include "hzn/daily.h"
#include "support/clock.h"

#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>

using namespace hzn;

TEST(DailyMode, StoredTextWinsOverTheFlagAndUnknownTextFallsBack) {
    struct Case {
        const char* name;
        json stored;        // value under sheet["daily_mode"]; null: no key
        bool flag;          // config.daily_mode
        const char* want;
    };
    const Case cases[] = {
        {"nothing stored, flag off", nullptr, false, "ask"},
        {"nothing stored, flag on", nullptr, true, "always"},
        {"never stored, flag on", "never", true, "never"},
        {"ask stored, flag on", "ask", true, "ask"},
        {"always stored, flag off", "always", false, "always"},
        {"unknown text, flag off", "sometimes", false, "ask"},
        {"unknown text, flag on", "NEVER", true, "always"},
        {"not a text", 3, false, "ask"},
    };
    for (const auto& c : cases) {
        model::Study s;
        s.config->daily_mode = c.flag;
        if (!c.stored.is_null()) s.config->sheet["daily_mode"] = c.stored;
        EXPECT_EQ(daily::mode(s), QString(c.want)) << c.name;
    }
}

TEST(DailyMode, ModesInMenuOrder) {
    EXPECT_EQ(daily::modes(), QStringList({"ask", "always", "never"}));
}

// ---------------------------------------------------------------- today's copy and the day a file was last saved

namespace {

using hzn::testkit::ClockAt;

// A study file on disk whose save history ends with a save at `saved_at`
// (ISO 8601 UTC; "" for a file without a save entry), last modified at
// `modified` (local time; invalid: now).
void write_file(const QString& path, const QString& saved_at, const QDateTime& modified = QDateTime()) {
    model::Study s;
    store::FileRecord record;
    if (!saved_at.isEmpty()) record.record_save(s, QStringLiteral("test"), QStringLiteral("tester"), saved_at);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(store::file_text(s, record)));
    ASSERT_TRUE(f.flush());
    if (modified.isValid()) {
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

store::FileRecord record_of(const QString& path) { return store::read_study_file(path).file; }

}  // namespace

// Today's copy sits beside the file, named by the file's name without a date
// already at its end, then the day; a date that is not the name's last word,
// or not a whole date, stays part of the name.
TEST(TodayCopy, NamedByTheFileWithoutItsDateThenTheDay) {
    const QDate day(2026, 3, 10);
    const struct {
        const char* file;
        const char* want;
    } cases[] = {
        {"/w/Plant.zirv", "/w/Plant 2026-03-10.zirv"},
        {"/w/Plant 2026-03-09.zirv", "/w/Plant 2026-03-10.zirv"},
        {"/w/Plant 2026-03-10.zirv", "/w/Plant 2026-03-10.zirv"},
        {"/w/Unit 2 rev.3.zirv", "/w/Unit 2 rev.3 2026-03-10.zirv"},
        {"/w/Plant 2026-03.zirv", "/w/Plant 2026-03 2026-03-10.zirv"},
        {"/w/Plant2026-03-09.zirv", "/w/Plant2026-03-09 2026-03-10.zirv"},
        {"/w/2026-03-09 Plant.zirv", "/w/2026-03-09 Plant 2026-03-10.zirv"},
        {"/w/Plant.json", "/w/Plant 2026-03-10.zirv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daily::today_copy_path(c.file, day), QString(c.want)) << c.file;
}

TEST(TodayCopy, TodayIsTheProgramClocksLocalDate) {
    ClockAt clock(QDate(2026, 3, 10), QTime(0, 5));
    EXPECT_EQ(daily::today(), QDate(2026, 3, 10));
    clock.set(QDate(2026, 3, 9), QTime(23, 55));
    EXPECT_EQ(daily::today(), QDate(2026, 3, 9));
}

// The save stamp inside the file decides, not the file's time: a file copied,
// synced or restored carries a new modification time but was saved when its
// last save entry says.  The file's time stands in only when the history
// cannot tell.
TEST(TodayCopy, TheLastSaveEntryDecidesTheDayTheFilesTimeOnlyWithoutOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime touched(QDate(2026, 3, 2), QTime(12, 0));
    const struct {
        const char* name;
        const char* saved_at;   // "": no save entry
        QDateTime modified;     // invalid: now
        QDate want;
    } cases[] = {
        {"saved earlier, copied today", "2026-03-05T12:00:00Z", QDateTime(), QDate(2026, 3, 5)},
        {"saved later than its file time", "2026-03-05T12:00:00Z", touched, QDate(2026, 3, 5)},
        {"no save entry", "", touched, QDate(2026, 3, 2)},
        {"a stamp that is no time", "yesterday", touched, QDate(2026, 3, 2)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".zirv");
        ASSERT_NO_FATAL_FAILURE(write_file(path, c.saved_at, c.modified));
        EXPECT_EQ(daily::last_saved_day(record_of(path), path), std::optional<QDate>(c.want)) << c.name;
    }
    EXPECT_EQ(daily::last_saved_day({}, dir.filePath("none.zirv")), std::nullopt);
}

// The stamp is UTC; the day is the local one: 23:30 UTC is already the next
// day thirteen hours east of Greenwich.
TEST(TodayCopy, TheSaveStampIsReadAsALocalDay) {
    const QByteArray was = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "XST-13");   // UTC+13, no summer time
    tzset();
    store::FileRecord record;
    model::Study s;
    record.record_save(s, QString(), QStringLiteral("tester"), QStringLiteral("2026-03-09T23:30:00Z"));
    const auto day = daily::last_saved_day(record, QString());
    if (had) qputenv("TZ", was);
    else qunsetenv("TZ");
    tzset();
    EXPECT_EQ(day, std::optional<QDate>(QDate(2026, 3, 10)));
}

// What opening a file calls for, by mode, by the day of its last save and by
// its name, on 2026-03-10.
TEST(TodayCopy, OpeningAFileFromAnEarlierDayAsksStartsOrKeepsByMode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using daily::Step;
    const struct {
        const char* mode;      // "": none stored
        bool flag;             // config.daily_mode
        const char* file;
        const char* saved_at;
        Step want;
    } cases[] = {
        {"", false, "Plant.zirv", "2026-03-09T10:00:00Z", Step::ask},
        {"ask", false, "Plant.zirv", "2026-03-09T10:00:00Z", Step::ask},
        {"always", false, "Plant.zirv", "2026-03-09T10:00:00Z", Step::start},
        {"", true, "Plant.zirv", "2026-03-09T10:00:00Z", Step::start},
        {"never", false, "Plant.zirv", "2026-03-09T10:00:00Z", Step::keep},
        {"never", true, "Plant.zirv", "2025-12-01T10:00:00Z", Step::keep},
        {"always", false, "Plant 2026-03-02.zirv", "2026-03-02T10:00:00Z", Step::start},
        {"always", false, "Plant.zirv", "2026-03-10T08:00:00Z", Step::keep},
        {"ask", false, "Plant.zirv", "2026-03-10T08:00:00Z", Step::keep},
        {"always", false, "Plant.zirv", "2026-03-11T08:00:00Z", Step::keep},
        {"always", false, "Plant 2026-03-10.zirv", "2026-03-09T10:00:00Z", Step::keep},
        {"ask", false, "Plant 2026-03-10.zirv", "2026-03-09T10:00:00Z", Step::keep},
    };
    const QDate day(2026, 3, 10);
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.file);
        ASSERT_NO_FATAL_FAILURE(write_file(path, c.saved_at));
        model::Study s;
        s.config->daily_mode = c.flag;
        if (*c.mode) s.config->sheet["daily_mode"] = c.mode;
        EXPECT_EQ(daily::on_open(s, record_of(path), path, day), c.want)
            << c.mode << " " << c.file << " saved " << c.saved_at;
        QFile::remove(path);
    }
    // A study without a file (never saved, the demo, a template) is never asked about.
    model::Study s;
    s.config->sheet["daily_mode"] = "always";
    store::FileRecord old;
    old.record_save(s, QString(), QStringLiteral("tester"), QStringLiteral("2026-03-01T10:00:00Z"));
    EXPECT_EQ(daily::on_open(s, old, QString(), day), Step::keep);
}
