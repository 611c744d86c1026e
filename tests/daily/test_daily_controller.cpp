// The study controller across a day boundary: a study file last saved on an
// earlier day is continued in today's copy in the mode "always", only when the
// caller starts it in "ask", never in "never"; the earlier file stays as it
// was in every mode but the ones that keep working in it.
#include "core/errors.h"
#include "hzn/daily.h"
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "support/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using hzn::testkit::ClockAt;
using hzn::ui::controller::StudyController;
namespace daily = hzn::daily;

namespace {

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString title_in(const QString& path) { return hzn::store::read_study_file(path).study->info->title; }

struct DayBoundary : ::testing::Test {
    QTemporaryDir dir;
    ClockAt clock{QDate(2026, 3, 9), QTime(17, 30)};
    QString earlier;           // the file saved on 2026-03-09
    QByteArray earlier_bytes;  // as written then
    StudyController ctl;

    // The study "Plant" in the mode given ("" for none stored) saved to `name` on the clock's day.
    void save_earlier(const QString& mode, const QString& name = "Plant.zirv") {
        StudyController first;
        first.new_document("Plant");
        if (!mode.isEmpty()) first.study()->config->sheet["daily_mode"] = mode.toStdString();
        first.touch();
        earlier = dir.filePath(name);
        first.save_as(earlier);
        earlier_bytes = bytes_of(earlier);
        ASSERT_FALSE(earlier_bytes.isEmpty());
    }
    void next_day(int days = 1) { clock.set(QDate(2026, 3, 9).addDays(days), QTime(8, 15)); }
    void edit(const QString& title) {
        ctl.study()->info->title = title;
        ctl.touch();
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(DayBoundary, TheNextDaysFirstSaveGoesWhereTheModeSays) {
    const struct {
        const char* mode;
        daily::Step step;
        bool copy;   // the save writes today's copy
    } cases[] = {
        {"always", daily::Step::start, true},
        {"ask", daily::Step::ask, false},   // not started: the caller did not ask yet
        {"", daily::Step::ask, false},
        {"never", daily::Step::keep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        clock.set(QDate(2026, 3, 9), QTime(17, 30));
        for (const QString& f : files()) QFile::remove(dir.filePath(f));
        ASSERT_NO_FATAL_FAILURE(save_earlier(c.mode));
        next_day();
        const QString copy = dir.filePath("Plant 2026-03-10.zirv");

        ctl.open(earlier);
        EXPECT_EQ(ctl.opened_step(), c.step);
        EXPECT_EQ(ctl.today_copy_started(), c.copy);
        EXPECT_EQ(ctl.path(), earlier) << "the file opened is the study's until the copy is written";
        EXPECT_EQ(ctl.save_path(), c.copy ? copy : earlier);
        EXPECT_FALSE(ctl.modified()) << "starting today's copy is no edit";
        EXPECT_EQ(files(), QStringList({"Plant.zirv"})) << "nothing is written before the first save";

        edit("Plant, day two");
        ctl.save();
        if (c.copy) {
            EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant.zirv"}));
            EXPECT_EQ(bytes_of(earlier), earlier_bytes) << "the earlier day's file stays as it was";
            EXPECT_EQ(ctl.path(), copy);
            EXPECT_EQ(title_in(copy), "Plant, day two");
            // The copy carries the file's save history on, its own save last.
            const auto history = hzn::store::read_study_file(copy).file.history;
            ASSERT_EQ(history.size(), 2u);
            EXPECT_EQ(history.back().note, "Daily working copy");
            EXPECT_TRUE(hzn::store::read_study_file(copy).file.verify().isEmpty());
            // Later saves of the day go on in the copy.
            edit("Plant, day two, later");
            ctl.save();
            EXPECT_EQ(title_in(copy), "Plant, day two, later");
            EXPECT_EQ(bytes_of(earlier), earlier_bytes);
            EXPECT_EQ(files().size(), 2);
        } else {
            EXPECT_EQ(files(), QStringList({"Plant.zirv"}));
            EXPECT_EQ(ctl.path(), earlier);
            EXPECT_EQ(title_in(earlier), "Plant, day two");
        }
    }
}

// "ask" answered "Start today's copy": the caller starts it and the save
// writes the copy, the earlier file untouched.
TEST_F(DayBoundary, StartedByTheCallerTheCopyIsWrittenAtTheFirstSave) {
    ASSERT_NO_FATAL_FAILURE(save_earlier("ask"));
    next_day();
    ctl.open(earlier);
    ASSERT_EQ(ctl.opened_step(), daily::Step::ask);
    ctl.start_today_copy(daily::today());
    EXPECT_EQ(ctl.save_path(), dir.filePath("Plant 2026-03-10.zirv"));
    ctl.save();
    EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant.zirv"}));
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
}

// Reopened the same day, or with the clock set back, a file is no earlier
// day's: every mode keeps working in it.
TEST_F(DayBoundary, AFileOfTheSameDayIsKeptInEveryMode) {
    for (const QString mode : {"ask", "always", "never"}) {
        SCOPED_TRACE(mode.toStdString());
        clock.set(QDate(2026, 3, 9), QTime(17, 30));
        ASSERT_NO_FATAL_FAILURE(save_earlier(mode));
        clock.set(QDate(2026, 3, 9), QTime(23, 59));
        ctl.open(earlier);
        EXPECT_EQ(ctl.opened_step(), daily::Step::keep);
        EXPECT_EQ(ctl.save_path(), earlier);
        clock.set(QDate(2026, 3, 8), QTime(12, 0));
        ctl.open(earlier);
        EXPECT_EQ(ctl.opened_step(), daily::Step::keep);
        edit("Same day");
        ctl.save();
        EXPECT_EQ(files(), QStringList({"Plant.zirv"}));
    }
}

// Day by day in the mode "always": each day's work is a file of its own,
// each earlier one as it was left.
TEST_F(DayBoundary, ThreeDaysLeaveThreeFiles) {
    ASSERT_NO_FATAL_FAILURE(save_earlier("always"));
    QByteArray before = earlier_bytes;
    QString open = earlier;
    for (int day = 1; day <= 2; ++day) {
        next_day(day);
        ctl.open(open);
        ASSERT_TRUE(ctl.today_copy_started()) << day;
        edit(QStringLiteral("Day %1").arg(day + 1));
        ctl.save();
        EXPECT_EQ(bytes_of(open), before) << day;
        open = ctl.path();
        before = bytes_of(open);
    }
    EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant 2026-03-11.zirv", "Plant.zirv"}));
    EXPECT_EQ(title_in(dir.filePath("Plant.zirv")), "Plant");
    EXPECT_EQ(title_in(dir.filePath("Plant 2026-03-10.zirv")), "Day 2");
    EXPECT_EQ(title_in(dir.filePath("Plant 2026-03-11.zirv")), "Day 3");
    EXPECT_EQ(hzn::store::read_study_file(dir.filePath("Plant 2026-03-11.zirv")).file.history.size(), 3u);
}

// Save as, a new study and another file opened end a copy not written yet:
// the next save goes where the study now is.
TEST_F(DayBoundary, SaveAsOrAnotherStudyEndsTheCopyNotWrittenYet) {
    ASSERT_NO_FATAL_FAILURE(save_earlier("always"));
    next_day();
    ctl.open(earlier);
    ASSERT_TRUE(ctl.today_copy_started());
    const QString other = dir.filePath("Elsewhere.zirv");
    ctl.save_as(other);
    EXPECT_FALSE(ctl.today_copy_started());
    edit("After save as");
    ctl.save();
    EXPECT_EQ(title_in(other), "After save as");
    EXPECT_EQ(files(), QStringList({"Elsewhere.zirv", "Plant.zirv"}));

    ctl.open(earlier);
    ASSERT_TRUE(ctl.today_copy_started());
    ctl.new_document();
    EXPECT_FALSE(ctl.today_copy_started());
    EXPECT_EQ(ctl.opened_step(), daily::Step::keep);
    EXPECT_TRUE(ctl.save_path().isEmpty());

    ctl.open(earlier);
    ASSERT_TRUE(ctl.today_copy_started());
    ctl.open(other);   // saved today: nothing to continue
    EXPECT_FALSE(ctl.today_copy_started());
    EXPECT_EQ(ctl.save_path(), other);
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
}

// The copy started is the one of the day the caller named (the day its
// question named), though the clock has passed midnight since.
TEST_F(DayBoundary, TheCopyStartedIsTheDayTheCallerNamed) {
    ASSERT_NO_FATAL_FAILURE(save_earlier("ask"));
    clock.set(QDate(2026, 3, 10), QTime(23, 59));
    ctl.open(earlier);
    ASSERT_EQ(ctl.opened_step(), daily::Step::ask);
    const QDate asked = daily::today();
    clock.set(QDate(2026, 3, 11), QTime(0, 1));
    ctl.start_today_copy(asked);
    EXPECT_EQ(ctl.save_path(), dir.filePath("Plant 2026-03-10.zirv"));
    edit("Plant B");
    ctl.save();
    EXPECT_EQ(files(), QStringList({"Plant 2026-03-10.zirv", "Plant.zirv"}));
    EXPECT_EQ(bytes_of(earlier), earlier_bytes);
}

// The last save as the question about a file names it: the save record's
// time, else the file's own time.
TEST_F(DayBoundary, TheLastSaveIsTheRecordsElseTheFilesTime) {
    ASSERT_NO_FATAL_FAILURE(save_earlier("ask"));
    const auto file = hzn::store::read_study_file(earlier);
    const auto at = daily::last_saved(file.file, earlier);
    ASSERT_TRUE(at);
    EXPECT_EQ(daily::saved_at_text(*at), "2026-03-09 17:30");
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 3, 8), QTime(7, 5)), QFileDevice::FileModificationTime));
    }
    const auto by_file = daily::last_saved({}, earlier);
    ASSERT_TRUE(by_file);
    EXPECT_EQ(daily::saved_at_text(*by_file), "2026-03-08 07:05");
    EXPECT_FALSE(daily::last_saved({}, dir.filePath("none.zirv")));
}

// A study never saved has no file to continue: starting does nothing.
TEST_F(DayBoundary, ANewStudyHasNoCopyToStart) {
    ctl.new_document("Fresh");
    ctl.start_today_copy(daily::today());
    EXPECT_FALSE(ctl.today_copy_started());
    EXPECT_THROW(ctl.save(), hzn::InvalidValue);
}

}  // namespace
