/*
 * Writes drawing files for tests, sound and deliberately broken, and builds a marked-up study on
 * top of them. It also finds, kills and times the PDF reader processes this program has started.
 * All the process tools rest on one scan of /proc: it lists the running readers, and their open
 * file descriptors tell which PDF each is working on. ReaderKiller and ReaderWatch repeat that
 * scan from a background thread, which their destructors stop and join. The study helpers must run
 * in order: marked_project makes the folder, study and nodes that add_damaged_drawings then
 * extends.
 */
#include "support/drawing_files.h"

#include "hzn/drawings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hzn::testkit {

using namespace hzn::model;

// The frame is a two-hundredth of the width but at least 2 pixels, so it stays visible on small
// images: 1600 wide gives 8, 100 wide gives 2. An existing file is overwritten; a failed save
// throws.
QString write_png(const QString& path, int w, int h, const QColor& fill) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(fill);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, std::max(2, w / 200)));
    p.drawRect(QRect(0, 0, w - 1, h - 1));
    p.setPen(QPen(QColor(160, 160, 160), 1));
    p.drawLine(0, 0, w, h);
    p.drawLine(0, h, w, 0);
    // The painter must let go of the image before it is saved.
    p.end();
    if (!img.save(path, "PNG")) throw std::runtime_error("could not write " + path.toStdString());
    return path;
}

QString write_pdf(const QString& path, int pages, const QPageSize& size) {
    {
        // The inner block destroys the writer before the existence check below, so the PDF is
        // complete by the time the path is returned.
        QPdfWriter writer(path);
        writer.setPageSize(size);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // At 72 dots per inch one unit is one PDF point, so an A4 page is about 595 × 842 units.
        // Size, margins and resolution are set before the painter starts, so they hold from the
        // first page.
        writer.setResolution(72);
        QPainter p(&writer);
        for (int i = 0; i < pages; ++i) {
            // The writer already starts on a first page, so a break is needed only before later
            // ones: two pages take one newPage call.
            if (i > 0) writer.newPage();
            const QRect r = p.viewport();
            p.setPen(QPen(Qt::black, 2));
            p.drawRect(r.adjusted(10, 10, -10, -10));
            QFont f;
            // A tenth of the page height, at least 12: on A4, 842 / 10 gives 84.
            f.setPixelSize(std::max(12, r.height() / 10));
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, QStringLiteral("Page %1").arg(i + 1));
        }
        p.end();
    }
    if (!QFile::exists(path)) throw std::runtime_error("could not write " + path.toStdString());
    return path;
}

// Object 2 is the page tree, and its Kids entry points back at object 2, so walking down the tree
// never reaches a page. The rest must be well formed, or a library would reject or repair the file
// instead of looping.
QString write_looping_pdf(const QString& path) {
    QByteArray out = "%PDF-1.4\n";
    const std::vector<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"};
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the xref table must point at
        // the first byte of "N 0 obj". The header is 9 bytes, so object 1 is at 9, object 2 at 58
        // and the table at 115.
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 3\n0000000000 65535 f \n";
    // An xref entry is exactly 20 bytes: ten digits, then the generation, the letter and a
    // two-byte line end. That is why the offset is padded with zeros and a space stands before the
    // newline.
    for (qsizetype o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size())
        throw std::runtime_error("could not write " + path.toStdString());
    return path;
}

// The text stops inside the first object's dictionary, with no xref table or trailer, so a reader
// recognises a PDF but finds no document in it.
QString write_damaged_pdf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("%PDF-1.7\n1 0 obj\n<< /Type /Cat") < 0)
        throw std::runtime_error("could not write " + path.toStdString());
    return path;
}

// The owner password is the user password with "owner-" in front, so the two differ. A missing
// qpdf, a run over 30 seconds, a crash and a nonzero exit code all give false, which lets a caller
// skip its test where the tool is not installed.
bool write_locked_pdf(const QString& in, const QString& out, const QString& password) {
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), password, QStringLiteral("owner-") + password,
                                        QStringLiteral("256"), QStringLiteral("--"), in, out});
    return qpdf.waitForFinished(30000) && qpdf.exitStatus() == QProcess::NormalExit && qpdf.exitCode() == 0;
}

// Fails when something already exists at the path. Opening the pipe for reading normally blocks
// until a writer opens it, which imitates a drawing that never arrives.
bool make_fifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

QString write_script(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("#!/bin/sh\n" + body.toUtf8() + "\n") < 0)
        throw std::runtime_error("could not write " + path.toStdString());
    // Closed before it is made executable: this flushes the text, and Linux refuses to run a file
    // that is still open for writing.
    f.close();
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        throw std::runtime_error("could not make " + path.toStdString() + " executable");
    return path;
}

namespace {

// The kernel keeps the first 15 characters of a program's name.
const QByteArray READER_COMM = QByteArray("zirv-render-drawing").left(15);

// The running (not zombie) children of this process whose program is the
// reader.  Every thread of this process may have started some.
std::vector<pid_t> reader_children() {
    std::vector<pid_t> out;
    // The kernel lists children under the thread that started them, so reading one thread's list
    // would miss readers started by others.
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& id : children.readAll().split(' ')) {
            bool number = false;
            const pid_t pid = pid_t(id.trimmed().toInt(&number));
            // The list ends with a space, so the split leaves an empty last piece, which is
            // dropped here.
            if (!number) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            // A stat line reads "pid (name) state ...". The name may itself hold brackets, so it
            // runs from the first "(" to the last ")", and the state letter stands two characters
            // after that. Skipping state Z keeps a killed reader that has not been reaped yet from
            // being counted again.
            const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
            if (open < 0 || close < open || line.size() < close + 3 || line[close + 2] == 'Z') continue;
            if (line.mid(open + 1, close - open - 1) == READER_COMM) out.push_back(pid);
        }
    }
    return out;
}

// The names of the PDF files the process holds open.
QStringList open_pdfs(pid_t pid) {
    QStringList out;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) out << QFileInfo(target).fileName();
    }
    return out;
}

}  // namespace

int kill_readers() {
    int killed = 0;
    for (const pid_t pid : reader_children())
        if (::kill(pid, SIGKILL) == 0) ++killed;
    return killed;
}

// An empty prefix matches every name, so it selects the readers with any PDF open. Readers still
// starting up, or idle between requests, have none open and are left out.
std::vector<int> asked_readers(const QString& prefix) {
    std::vector<int> out;
    for (const pid_t pid : reader_children()) {
        const QStringList pdfs = open_pdfs(pid);
        if (std::any_of(pdfs.begin(), pdfs.end(), [&](const QString& f) { return f.startsWith(prefix); }))
            out.push_back(int(pid));
    }
    return out;
}

// The thread starts during construction and uses stop_ and killed_ at once, so thread_ must stay
// the last member declared. The prefix is copied into the thread's own function, since the
// caller's string may be gone by then.
ReaderKiller::ReaderKiller(int first_ms, int every_ms, int asked, const QString& prefix)
    : thread_([this, first_ms, every_ms, asked, prefix] {
          // Waits in 5 ms slices and looks at stop_ between them, so the destructor need not sit
          // out a long pause.
          auto sleep = [this](int ms) {
              for (int waited = 0; waited < ms && !stop_; waited += 5)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
          };
          auto kill_asked = [&prefix] {
              int n = 0;
              for (const int pid : asked_readers(prefix))
                  if (::kill(pid_t(pid), SIGKILL) == 0) ++n;
              return n;
          };
          if (asked > 0) {
              while (!stop_ && asked_readers(prefix).empty()) sleep(5);
              // The clock starts when the first asked reader is seen, not when the object is made.
              // With asked 2 and first_ms 100, a second reader seen after 30 ms still waits until
              // 100 ms; one seen after 250 ms is killed at the next check.
              QElapsedTimer since_first;
              since_first.start();
              while (!stop_ && (int(asked_readers(prefix).size()) < asked || since_first.elapsed() < first_ms)) sleep(5);
          } else {
              sleep(first_ms);
          }
          while (!stop_) {
              killed_ += asked > 0 ? kill_asked() : kill_readers();
              if (every_ms <= 0) break;
              sleep(every_ms);
          }
      }) {}

ReaderKiller::~ReaderKiller() {
    stop_ = true;
    thread_.join();
}

// The clock is started before the thread, because look() reads it from the first round on.
ReaderWatch::ReaderWatch() {
    clock_.start();
    thread_ = std::thread([this] {
        while (!stop_) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

ReaderWatch::~ReaderWatch() {
    stop_ = true;
    thread_.join();
}

// The slow /proc scan runs before the lock is taken, so span(), asked() and clear() are not held
// up by it. A new pair of reader and file gets the same first and last time; later sightings move
// only the last.
void ReaderWatch::look() {
    std::vector<std::pair<pid_t, QStringList>> now;
    for (const pid_t pid : reader_children()) now.emplace_back(pid, open_pdfs(pid));
    const qint64 at = clock_.elapsed();
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [pid, pdfs] : now)
        for (const QString& file : pdfs) {
            if (before_.count({int(pid), file})) continue;
            const auto [it, added] = seen_.try_emplace({int(pid), file}, Seen{at, at});
            if (!added) it->second.last = at;
        }
}

// Measures from the earliest sighting to the latest over all matching readers, gaps included: one
// seen from 10 to 40 ms and another from 60 to 90 give 80. A single sighting gives 0, as none
// does.
qint64 ReaderWatch::span(const QString& prefix) const {
    std::lock_guard<std::mutex> g(lock_);
    qint64 first = -1, last = -1;
    for (const auto& [key, s] : seen_) {
        if (!key.second.startsWith(prefix)) continue;
        first = first < 0 ? s.first : std::min(first, s.first);
        last = std::max(last, s.last);
    }
    return first < 0 ? 0 : last - first;
}

int ReaderWatch::asked(const QString& prefix) const {
    std::lock_guard<std::mutex> g(lock_);
    return int(std::count_if(seen_.begin(), seen_.end(), [&](const auto& e) { return e.first.second.startsWith(prefix); }));
}

void ReaderWatch::clear() {
    std::lock_guard<std::mutex> g(lock_);
    // Earlier pairs are kept and added to, so a pair stays ignored for the rest of the watch,
    // however often clear() is called.
    for (const auto& [key, s] : seen_) before_.insert(key);
    seen_.clear();
}

// A process has a single alarm: a second guard made while one is alive replaces its time, and the
// first to go cancels it. Guards should therefore not overlap.
HangGuard::HangGuard(unsigned seconds) { ::alarm(seconds); }
HangGuard::~HangGuard() { ::alarm(0); }

namespace {

// The number in the last shape id handed out; marked_project sets it back to 0.
int next_shape = 0;

Ptr<MarkShape> shape(const QString& kind, std::vector<Point> points, double width = 0.008, const QString& text = {}) {
    auto s = std::make_shared<MarkShape>();
    s->id = QStringLiteral("s%1").arg(++next_shape);
    s->kind = kind;
    s->points = std::move(points);
    s->width = width;
    s->text = text;
    return s;
}

void mark(Study& study, const QString& node_id, const Drawing& d, int page, Ptr<MarkShape> s) {
    drawings::markup(study, node_id, d.id, page, true)->shapes.push_back(std::move(s));
}

}  // namespace

// The temporary folder belongs to the returned object and is deleted with it, so keep that object
// alive while the files are in use.
MarkedProject marked_project(BuildSpec plan) {
    // Marks are placed on the first three nodes by index below, so a smaller plan is raised to
    // three.
    plan.nodes = std::max(plan.nodes, 3);
    MarkedProject out;
    out.dir = std::make_unique<QTemporaryDir>();
    if (!out.dir->isValid()) throw std::runtime_error("no temporary folder");
    out.folder = out.dir->path();
    out.study_path = out.folder + QStringLiteral("/study.zirv");
    // The folder must exist before the drawings are written, since the writers do not create it.
    QDir(out.folder).mkpath(drawings::DRAWINGS_DIR);
    const QString dd = out.folder + QLatin1Char('/') + drawings::DRAWINGS_DIR + QLatin1Char('/');
    write_pdf(dd + QStringLiteral("100-PID-001 Rev B.pdf"), 2);
    write_png(dd + QStringLiteral("100-PID-002.png"), 1600, 1000);

    out.study = build_study(plan);
    Study& s = *out.study;
    // The same Drawing object goes into the study and back to the caller, so a change through
    // out.pdf or out.png shows in the study.
    auto drawing = [&](const QString& id, const QString& number, const QString& rev, const QString& file) {
        auto d = std::make_shared<Drawing>();
        d->id = id;
        d->number = number;
        d->revision = rev;
        d->title = QStringLiteral("Feed section");
        d->kind = QStringLiteral("P&ID");
        d->path = drawings::DRAWINGS_DIR + QLatin1Char('/') + file;
        s.drawings.push_back(d);
        return d;
    };
    out.pdf = drawing(QStringLiteral("dwg-pdf"), QStringLiteral("100-PID-001"), QStringLiteral("B"),
                      QStringLiteral("100-PID-001 Rev B.pdf"));
    out.png = drawing(QStringLiteral("dwg-png"), QStringLiteral("100-PID-002"), QString(),
                      QStringLiteral("100-PID-002.png"));

    // Restarting here gives equal ids in every project. The order of the mark calls below decides
    // which shape gets which id: the first polyline is s1 and the last rect s11.
    next_shape = 0;
    const QString n1 = s.nodes[0]->id, n2 = s.nodes[1]->id, n3 = s.nodes[2]->id;
    const QString un = drawings::UNASSIGNED;
    mark(s, n1, *out.pdf, 0, shape("polyline", {{0.10, 0.20}, {0.30, 0.20}, {0.30, 0.40}}, 0.008));
    mark(s, n1, *out.pdf, 0, shape("highlight", {{0.10, 0.50}, {0.40, 0.50}}, 0.014));
    mark(s, n2, *out.pdf, 0, shape("rect", {{0.50, 0.30}, {0.80, 0.60}}));
    mark(s, n2, *out.pdf, 0, shape("tag", {{0.65, 0.25}}, 0.008, QStringLiteral("Node 2")));
    mark(s, un, *out.pdf, 0, shape("polyline", {{0.10, 0.80}, {0.90, 0.80}}, 0.004));
    mark(s, n2, *out.pdf, 1, shape("highlight", {{0.50, 0.50}}, 0.02));
    mark(s, n3, *out.png, 0, shape("polyline", {{0.20, 0.30}, {0.50, 0.30}, {0.50, 0.70}}, 0.004));
    mark(s, n3, *out.png, 0, shape("rect", {{0.55, 0.40}, {0.85, 0.80}}));
    mark(s, n3, *out.png, 0, shape("tag", {{0.70, 0.35}}, 0.008, QString()));
    mark(s, n1, *out.png, 0, shape("rect", {{0.05, 0.55}, {0.25, 0.90}}));
    mark(s, un, *out.png, 0, shape("rect", {{0.30, 0.80}, {0.45, 0.95}}));
    return out;
}

// Needs a project from marked_project, for its folder and first node. Shape ids go on from there,
// so right after it the first one is s12. Numbers start at L-1 on each call, so a second call on
// the same project repeats the ids and rewrites the files.
std::vector<Ptr<Drawing>> add_damaged_drawings(MarkedProject& project, int count) {
    std::vector<Ptr<Drawing>> out;
    Study& s = *project.study;
    for (int i = 1; i <= count; ++i) {
        const QString number = QStringLiteral("L-%1").arg(i);
        const QString file = number + QStringLiteral(".pdf");
        write_looping_pdf(project.folder + QLatin1Char('/') + drawings::DRAWINGS_DIR + QLatin1Char('/') + file);
        auto d = std::make_shared<Drawing>();
        d->id = QStringLiteral("dwg-loop-%1").arg(i);
        d->number = number;
        d->kind = QStringLiteral("P&ID");
        d->path = drawings::DRAWINGS_DIR + QLatin1Char('/') + file;
        s.drawings.push_back(d);
        mark(s, s.nodes[0]->id, *d, 0, shape("rect", {{0.2, 0.2}, {0.6, 0.6}}));
        out.push_back(d);
    }
    return out;
}

}  // namespace hzn::testkit
