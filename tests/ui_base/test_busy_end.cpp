// How a long operation's progress ends: a failure reported under the dialog
// is shown once the dialog is gone and the cursor is back; one call run aside
// is waited for to its end even when the dialog's painting fails meanwhile;
// and the dialog fits its title and stays inside its window.
#include "core/waiting.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/prompt.h"
#include "support/scripted_prompt.h"
#include "core/errors.h"
#include "ui_base/busy_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using hzn::testing::ScriptedPrompter;
namespace prompt = hzn::ui::prompt;
namespace guard = hzn::ui::guard;
using namespace hzn::testkit::busy;

// A prompter that notes, with every warning, whether a progress dialog was
// still up and whether the busy cursor was still on.
struct WatchingPrompter : ScriptedPrompter {
    struct Seen {
        QString text;
        bool dialog_up = false;
        bool cursor_on = false;
    };
    std::vector<Seen> warnings;
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        bool up = false;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(top); d && d->isVisible()) up = true;
        for (QProgressDialog* d : parent ? parent->findChildren<QProgressDialog*>() : QList<QProgressDialog*>())
            up = up || d->isVisible();
        warnings.push_back({text, up, QGuiApplication::overrideCursor() != nullptr});
        ScriptedPrompter::warning(parent, title, text);
    }
};

TEST(BusyEnd, AFailureUnderTheDialogIsShownOnceItHasClosedAndTheCursorIsBack) {
    WatchingPrompter prompter;
    Window win;
    bool returned = true;
    {
        prompt::Busy busy(&win.w, "Save", "Skip", 0);
        busy.step("Saving study.zirv…");
        work_for(prompt::Busy::CURSOR_AFTER_MS + 100);
        ASSERT_TRUE(busy.dialog() && busy.dialog()->isVisible());
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        {
            // An inner operation ending does not show it yet: the outer dialog is still up.
            prompt::Busy inner(&win.w, "Save marked-up P&IDs", "Skip");
            returned = guard::run("Save", [] { throw hzn::FileError("study.zirv could not be written: No space left on device"); },
                                  nullptr, &win.w);
        }
        EXPECT_TRUE(prompter.warnings.empty()) << "shown while the operation still ran";
        work_for(50);
    }
    EXPECT_FALSE(returned);
    ASSERT_EQ(prompter.warnings.size(), 1u);
    EXPECT_EQ(prompter.warnings[0].text, "study.zirv could not be written: No space left on device");
    EXPECT_FALSE(prompter.warnings[0].dialog_up);
    EXPECT_FALSE(prompter.warnings[0].cursor_on);
    EXPECT_EQ(prompter.of_kind("warning").size(), 1u);
    // Without an operation under way a failure is shown at once.
    guard::run("Export", [] { throw hzn::InvalidValue("Choose another file."); }, nullptr, &win.w);
    ASSERT_EQ(prompter.warnings.size(), 2u);
    EXPECT_EQ(prompter.warnings[1].text, "Choose another file.");
}

TEST(BusyEnd, OneCallRunAsideIsWaitedForToItsEndWhenThePaintingFails) {
    // The dialog's painting fails while the call runs (a prompter, an event
    // handler): the call still runs to its end before anything comes back,
    // and its own failure comes first.
    const struct {
        const char* name;
        bool work_fails;
        const char* error;
    } cases[] = {
        {"the painting fails", false, "the dialog failed"},
        {"both fail", true, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompter prompter;
        Window win;
        int fails = 0;
        prompter.on_progress = [&](QProgressDialog* d) {
            if (!d->isVisible()) return;
            ++fails;
            throw std::runtime_error("the dialog failed");
        };
        std::atomic<bool> ended{false};
        QString caught;
        bool ended_when_caught = false;
        QElapsedTimer clock;
        clock.start();
        {
            prompt::Busy busy(&win.w, "Word report", QString(), 0);
            try {
                hzn::waiting::run([&] {
                    QThread::msleep(400);
                    ended = true;
                    if (c.work_fails) throw std::runtime_error("No space left on device");
                });
            } catch (const std::runtime_error& e) {
                caught = QString::fromUtf8(e.what());
                ended_when_caught = ended;
            }
        }
        EXPECT_EQ(caught, c.error);
        EXPECT_TRUE(ended_when_caught) << "the failure came back before the work had ended";
        EXPECT_GE(clock.elapsed(), 400);
        EXPECT_EQ(fails, 1) << "a painting that failed is not tried again meanwhile";
        EXPECT_FALSE(hzn::waiting::active());
    }
}

TEST(BusyEnd, TheDialogShowsItsWholeTitleAndStaysInsideItsWindow) {
    ScriptedPrompter prompter;
    Window win(640);
    const QFontMetrics fm(QApplication::font());
    for (const char* title : {"Excel workbook", "QRA hand-off (CSV)", "Save today's copy", "Marked-up P&IDs (PDF)"}) {
        SCOPED_TRACE(title);
        prompt::Busy busy(&win.w, title, "Skip", 0);
        busy.step("Writing a.xlsx…");
        ASSERT_TRUE(busy.dialog());
        // Room for the title beside the window's icon and its three buttons.
        EXPECT_GE(busy.dialog()->width(), fm.horizontalAdvance(title) + 3 * 32);
    }
    // The reader waited for names a long file and explains Skip: the label
    // wraps and the dialog stays within the window.
    const QRect area = win.w.geometry();
    prompt::Busy busy(&win.w, "Word report", "Skip", 0);
    busy.step("Marked-up P&IDs: 100-PID-001 Rev B page 1  (1 of 6)");
    wait_for_a_page("/p/Drawings/RT-300-PID-001 Rev B Main process area with the long title of the drawing.pdf",
                    1300, 1400);
    QProgressDialog* d = busy.dialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->labelText().contains("has not answered")) << d->labelText().toStdString();
    ASSERT_TRUE(button_of(d));
    EXPECT_LE(d->frameGeometry().width(), area.width());
    EXPECT_TRUE(area.contains(d->frameGeometry()))
        << "window " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height() << "; dialog "
        << d->frameGeometry().x() << "," << d->frameGeometry().y() << " " << d->frameGeometry().width() << "x"
        << d->frameGeometry().height();
}

}  // namespace
