#pragma once
// The pieces the progress-dialog tests share: a window with a focused
// field, waits that poll the thread's hook as the PDF reader's requests do,
// and work that ticks as the writers do.
#include "core/waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWidget>

namespace hzn::testkit::busy {

// Waits as the PDF reader's requests do: slices of 40 ms with the thread's
// hook between them.  False when the hook gave the wait up.
inline bool wait_like_a_reader(const QString& what, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (hzn::waiting::poll(what)) return false;
        QThread::msleep(40);
    }
    return true;
}

// The same, telling the hook what is waited for as the reader does: the
// page drawn (-1: the file only read), within a time limit of `limit_ms`,
// with `awaited` requests not yet answered.
inline bool wait_for_a_page(const QString& what, int ms, int limit_ms, int page = 0, int awaited = 1) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        const hzn::waiting::ReaderWait wait{what, page, awaited, int(clock.elapsed()), limit_ms};
        if (hzn::waiting::poll(wait)) return false;
        QThread::msleep(40);
    }
    return true;
}

// Work that ticks for `ms` as the writers do between their rows.
inline void work_for(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        hzn::waiting::tick();
        QThread::usleep(500);
    }
}

inline QPushButton* button_of(QProgressDialog* d) { return d ? d->findChild<QPushButton*>() : nullptr; }

// A shown, active window whose field has the keyboard focus.
struct Window {
    QWidget w;
    QLineEdit* field = new QLineEdit(&w);
    explicit Window(int width = 400) {
        w.resize(width, 300);
        w.show();
        w.activateWindow();
        (void)QTest::qWaitForWindowActive(&w);
        field->setFocus();
        QApplication::processEvents();
    }
};

}  // namespace hzn::testkit::busy
