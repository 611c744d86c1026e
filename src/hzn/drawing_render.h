#pragma once
// Drawing pages as images: opening PDFs (with the passwords typed during this
// run), why a drawing file cannot be shown, page counts, rendering one page
// of a PDF or raster file at a fixed long side, the page-image cache, and the
// painting of node marks and the legend of a marked-up page.
// No widgets, no threads of its own.  render_job and everything it calls may
// run on a worker thread; CACHE, COUNTS, load_page and the painting functions
// belong to the user-interface thread.
#include "hzn/drawings.h"
#include "hzn/model.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

class QPainter;
class QColor;

namespace hzn::drawing_render {

using model::Drawing;
using model::MarkShape;
using model::Node;
using model::NodeMarkup;
using model::Ptr;
using model::Study;

// The longer side in pixels of a rendered PDF page.
constexpr int RENDER_LONG_SIDE = 2400;

// ====================================================== PDF opening and problems

// Passwords typed for drawing PDFs, by the exact path text; in memory only.
// Written on the user-interface thread, read by render workers: every lookup
// and store takes the one lock.
class PasswordMap {
public:
    std::optional<QString> lookup(const QString& path) const;
    void store(const QString& path, const QString& password);   // replaces an earlier entry

private:
    mutable std::mutex lock_;
    std::map<QString, QString> map_;
};
extern PasswordMap PDF_PASSWORDS;

// The loader's error names and the reasons shown for them, in order.
extern const std::vector<std::pair<QString, QString>> PDF_ERRORS;

// The reason shown for the loader's error name and page count; empty when
// the PDF opened and has at least one page.
QString _open_reason(const QString& name, int pages);

// ------------------------------------------------------------ the PDF reader
// Every PDF the program counts or draws is opened by the reader process
// (hzn/drawing_render_pdf.h), which is killed when it does not answer within
// the time limits: the file is then refused with a reason that says so, and
// the refusal is remembered for that version of the file (path, size,
// modification time, device and inode, password) so that later calls answer
// at once; a page that was not drawn in time is remembered the same way,
// with the reader's reason.  Only a crash of the reader blames the file: a
// reader ended or stopped from outside, or one that cannot start, is named
// as such.  One reader is kept waiting between requests (two when threads
// overlap); a killed one is replaced at the next request.

// Time limits of the reader: loading a PDF, then drawing one page of it.
constexpr int PDF_OPEN_SECONDS = 10;
constexpr int PDF_RENDER_SECONDS = 30;

// The limits in force, in milliseconds (tests lower them); both at least 1.
void set_pdf_time_limits(int open_ms, int render_ms);
std::pair<int, int> pdf_time_limits();

// The reader program started: "zirv-render-drawing" installed beside the
// running program (or beside this library in a build tree), by its absolute
// path.  Nothing of the environment or the current folder chooses it.
QString pdf_reader();
// Tests only: another reader program by its absolute path (a relative name
// is never started); empty goes back to the installed one.
void _set_pdf_reader(const QString& program);

// What the reader said of one file (and page).
struct PdfAnswer {
    QString reason;        // empty when the PDF is open and has pages
    int pages = 0;         // its page count when it opened
    QImage image;          // the page, when one was asked for and drawn
    QString page_reason;   // why an open PDF's page was not drawn, when the reader says
};

// Counts (page < 0) or draws a page of the PDF at `path` through the reader,
// with its stored password.  With `clamp` a page out of range draws the
// nearest one; without, it gives no image.
PdfAnswer _ask_pdf(const QString& path, int page = -1, int long_side = RENDER_LONG_SIDE, bool clamp = false);

// A reader that is ended from outside Zirv (not a crash), or stopped from
// outside (SIGSTOP and the like), while it works on a request is replaced
// once and the request asked again, due by the same time; when that fails
// as well, the answer is the reader's own reason, which is never held
// against the file beyond the ReaderRound.

// Asks the reader about several drawing files side by side, each PDF in a
// reader of its own, all under one open time limit: the time-outs of
// damaged files run together instead of one after another, and are
// remembered as usual, so the calls that follow answer at once.  The
// answers are in the order of paths; a path that is not an existing regular
// PDF is not looked at (its answer is empty).
std::vector<PdfAnswer> check_pdfs(const QStringList& paths);

// One save or export's dealings with the reader, for the life of the scope
// on the calling thread (an inner round joins the outer one): a file or page
// whose readers were ended from outside even when asked again is answered
// at once with that reason for the rest of the round, so that no file of
// the save is waited for twice and the reason reaches the user.
class ReaderRound {
public:
    ReaderRound();
    ~ReaderRound();
    ReaderRound(const ReaderRound&) = delete;
    ReaderRound& operator=(const ReaderRound&) = delete;

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;   // null when an outer round is in force
};

// A thread that installed a wait hook (core/waiting.h) is called back about
// every 40 ms while it waits for the reader, with the path whose answer is
// awaited; when the hook answers true the request gives up (as
// interrupt_pdf_requests does, for this thread's request only), and that is
// not held against the file.

// Makes every request waiting for a reader now give up at once (its reader
// is killed); later requests are not affected.  The program calls it when it
// closes, so that no drawing keeps it waiting.
void interrupt_pdf_requests();

// The readers check_drawings asks side by side at most, in each of its
// passes: the machine's cores, at least 4 and at most 8, so that good files
// are not refused for want of a free core.
int readers_at_once();
// Tests only: another number (0: the machine's again).
void _set_readers_at_once(int n);

// Forgets the remembered refusals of files and pages (tests).
void _forget_refusals();

// Why the drawing file at `path` cannot be shown; empty when it can.
QString problem(const QString& path);

// Pages of a PDF; 1 for any other existing file; 0 for none or an unopenable PDF.
int page_count(const QString& path);

// ============================================================ rendering and cache

// A page image: path, page as requested, modification time (nanoseconds),
// long side, a SHA-256 digest of the stored password (of the empty text
// when none is stored), and the file's size, device and inode, so that a
// file replaced outside Zirv under the same time is another version.  The
// reader knows a file version by the same parts.
struct CacheKey {
    QString path;
    int page = 0;
    long long mtime_ns = 0;
    int long_side = RENDER_LONG_SIDE;
    QByteArray password;
    long long size = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const CacheKey&) const = default;
};

// A version of a file: the cache key without page and long side.
struct CountKey {
    QString path;
    long long mtime_ns = 0;
    QByteArray password;
    long long size = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const CountKey&) const = default;
    bool operator<(const CountKey& o) const {
        return std::tie(path, mtime_ns, password, size, device, inode) <
               std::tie(o.path, o.mtime_ns, o.password, o.size, o.device, o.inode);
    }
};
CountKey count_key(const CacheKey& key);

// Page images in the order their keys were first inserted.  Before a new key
// goes in, a cache holding more than 16 images drops the earliest; reading
// does not move an entry.  User-interface thread only.
class PageCache {
public:
    static constexpr int MAX_BEFORE_INSERT = 16;
    const QImage* find(const CacheKey& key) const;
    void insert(const CacheKey& key, const QImage& image);   // a null image is not stored
    int size() const { return int(entries_.size()); }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<CacheKey, QImage>> entries_;
};
extern PageCache CACHE;

// Page counts of rendered file versions (filled by the markup page).
extern std::map<CountKey, int> COUNTS;

// One page of a PDF or raster image file; null when it cannot be had.
QImage _load(const QString& path, int page, int long_side);

// The key of a page image; FileError when the modification time cannot be read.
CacheKey _cache_key(const QString& path, int page, int long_side);

struct RenderResult {
    QImage image;
    int pages = 0;
    QString reason;   // empty when the image is good
};

// All the slow work for one page (the page clamped into the document);
// never throws: a failure becomes the reason.
RenderResult render_job(const QString& path, int page, int long_side = RENDER_LONG_SIDE);

// Why a page of the drawing file at `path` cannot be drawn, as a reason
// clause: the file's problem, else a page beyond the last, else the reader's
// reason (a page not drawn in time ...), else "the page could not be drawn";
// empty when it can be drawn.
QString page_problem(const QString& path, int page);

// Whether a reason page_problem gives is the PDF reader's rather than the
// drawing file's: the reader stopped, ended from outside or unable to start,
// or the page skipped or not looked at.  Saving again is all such a page asks.
bool readers_fault(const QString& reason);

// One page through CACHE (or kept for the round by check_drawings); null
// when it cannot be had (nothing cached then).
// FileError when the modification time cannot be read.
QImage load_page(const QString& path, int page = 0, int long_side = RENDER_LONG_SIDE);

// =========================================================== painting marks

// Every shape of the markups, in order, in its node's colour (marks of no node
// in UNASSIGNED_COLOR; markups of nodes no longer in the study skipped).
// The painter's brush must be empty.
void paint_marks(QPainter& p, const Study& study, const std::vector<Ptr<NodeMarkup>>& markups, double w, double h);

// One shape in colour col on a page image w × h pixels; the painter's state is
// left as it was found.
void paint_shape(QPainter& p, const MarkShape& sh, const QColor& col, double w, double h);

// The legend box in the top-right corner: the drawing, then the nodes marked
// (or only_node alone), in study order.  Nothing when no node is shown.
void paint_legend(QPainter& p, const Study& study, const Drawing& drawing, const std::vector<Ptr<NodeMarkup>>& markups,
                  double w, const Node* only_node = nullptr);

// The page with its node marks and legend; null when the page cannot be had.
QImage render_marked(const Study& study, const QString& study_path, const Drawing& drawing, int page,
                     const Node* only_node = nullptr, int long_side = RENDER_LONG_SIDE);

// Has the reader draw each marked page of every marked PDF at a few pixels,
// readers_at_once() side by side and all due by one time (a page drawn or
// refused before for that file version is not drawn again; a file with no
// page left to draw is only counted): files that never open and pages that
// never finish drawing cost one open and one drawing time limit together,
// and are remembered, before the pages are drawn one by one; those not
// asked before that time (every reader held by one) are answered "not
// looked at" for the round.  Then the pages that will be drawn
// (`will_draw`; every marked page when it is empty) at `long_side` are
// drawn at that size as many readers at a time, each with its own whole
// time limit, unless the reader drew them that large before: a page that
// draws small but never finishes at its size costs one drawing time limit
// beside the others, not one after another.  The pages drawn at their size
// are kept for the ReaderRound (up to a bound of memory), and load_page
// takes each of them once instead of drawing it again; what the round did
// not use goes with it.  Callers hold a ReaderRound for the whole save, so
// that what readers ended or stopped from outside lost is not waited for
// again.
void check_drawings(const Study& study, const QString& study_path, int long_side = RENDER_LONG_SIDE,
                    const std::function<bool(const Drawing& drawing, int page)>& will_draw = {});

}  // namespace hzn::drawing_render
