#pragma once
// Drawing files for tests: PNG and multi-page PDF files written into a
// temporary project folder, and a built study marked up on them.
#include "hzn/model.h"
#include "support/builder.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPageSize>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace hzn::testkit {

// A PNG of w × h pixels: the fill colour with a black frame and a grey cross,
// so that page content is visible under the marks.  Returns the path.
QString write_png(const QString& path, int w, int h, const QColor& fill = Qt::white);

// A PDF of `pages` pages of the given size, each with a frame and its page
// number in large type.  Returns the path.
QString write_pdf(const QString& path, int pages, const QPageSize& size = QPageSize(QPageSize::A4));

// Damaged and awkward drawing files.
// A PDF by hand whose page tree lists itself as its own kid (a correct xref,
// 238 bytes): the PDF library's load of it never returns.
QString write_looping_pdf(const QString& path);
// A PDF header and nothing readable after it.
QString write_damaged_pdf(const QString& path);
// `in` encrypted with qpdf (AES-256) under the user password; false when qpdf failed.
bool write_locked_pdf(const QString& in, const QString& out, const QString& password);
// An executable shell script at path with the body after "#!/bin/sh"; for
// stand-in PDF readers that answer the reader's conversation in one set way.
QString write_script(const QString& path, const QString& body);
// A named pipe at path (nobody writes to it); false when it could not be made.
bool make_fifo(const QString& path);

// Ends the whole test program (SIGALRM) when it is still alive `seconds`
// after being made, so that a hang fails the test instead of hanging it.
struct HangGuard {
    explicit HangGuard(unsigned seconds);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// Kills (SIGKILL) every PDF reader process this test program started that
// is still running, by its process id, as a user ending them from outside
// would; returns how many.
int kill_readers();

// The PDF readers this test program started that are working on a request
// about a PDF whose file name starts with `prefix` now, by process id: a
// reader holds the PDF it was asked about open from the moment it has read
// the request until it answers, so a reader in this list has surely
// received its request.
std::vector<int> asked_readers(const QString& prefix = QString());

// Kills the running readers from a thread of its own: once after `first_ms`,
// then every `every_ms` (0: only once), until the object goes.  With `asked`
// above 0 it kills only readers that have received their request about a
// file whose name starts with `prefix`, however slowly the machine starts
// them: the first time once that many are working on one at the same time
// and `first_ms` have passed since the first of them was seen asked (it
// waits as long as the object lives), and each time those working on one.
class ReaderKiller {
public:
    ReaderKiller(int first_ms, int every_ms, int asked = 0, const QString& prefix = QString());
    ~ReaderKiller();
    ReaderKiller(const ReaderKiller&) = delete;
    ReaderKiller& operator=(const ReaderKiller&) = delete;
    int killed() const { return killed_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> killed_{0};
    std::thread thread_;
};

// Watches, from a thread of its own and for its life, which PDF files the
// readers work on (see asked_readers), every few milliseconds: the time the
// readers were waited for is then known apart from the work around the
// waits, which a loaded machine stretches, and the questions the readers
// were asked can be counted.
class ReaderWatch {
public:
    ReaderWatch();
    ~ReaderWatch();
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

    // Milliseconds from the first time a reader was seen working on a file
    // whose name starts with `prefix` to the last time one was; 0 when none was.
    qint64 span(const QString& prefix = QString()) const;
    // How many questions on such files the readers were seen working on (a
    // reader asked about a file counts once, however long it works on it).
    int asked(const QString& prefix = QString()) const;
    // Forgets what was seen so far: a reader still seen on the same file
    // afterwards (one being ended, say) is not a new question.
    void clear();

private:
    struct Seen {
        qint64 first, last;   // ms on clock_
    };
    void look();
    mutable std::mutex lock_;
    std::map<std::pair<int, QString>, Seen> seen_;   // by reader and file name
    std::set<std::pair<int, QString>> before_;       // seen before the last clear()
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct MarkedProject {
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;       // the project folder (the temporary folder itself)
    QString study_path;   // folder + "/study.zirv" (not written)
    model::Ptr<model::Study> study;
    model::Ptr<model::Drawing> pdf;   // "100-PID-001" Rev "B": Drawings/100-PID-001 Rev B.pdf, two A4 pages
    model::Ptr<model::Drawing> png;   // "100-PID-002": Drawings/100-PID-002.png, 1600 × 1000
};

// A study built from the plan (at least three nodes) with the two drawings
// registered under paths relative to the project folder, and marks:
//   PDF page 0: node 1 polyline and highlight, node 2 rect and tag "Node 2",
//               an unassigned polyline;
//   PDF page 1: node 2 highlight of one point;
//   PNG:        node 3 polyline, rect and tag with empty text, node 1 rect,
//               an unassigned rect.
// Shape ids are fixed ("s1", "s2", ...), so studies compare between runs.
MarkedProject marked_project(BuildSpec plan = {});

// Adds `count` drawings "L-1" .. whose files (Drawings/L-1.pdf ...) are
// looping PDFs that never open, each marked by node 1 on its first page.
std::vector<model::Ptr<model::Drawing>> add_damaged_drawings(MarkedProject& project, int count);

}  // namespace hzn::testkit
