#pragma once
// Stand-in PDF readers that hold a save up: one that draws every page small
// but never finishes some at a larger size, and one that stops itself from
// outside (SIGSTOP) on the first pages it is asked to draw.  Each opens
// every file as two pages and draws a page as one white pixel.
#include "hzn/drawings.h"
#include "support/drawing_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

namespace hzn::testkit {

inline const char* const DRAWN_PIXEL = "echo 'image 1 1'; printf '\\377\\377\\377\\377'";

// Runs the shell command `held` before it draws, at a long side above 16
// pixels, a page of a file whose path holds `marker`; draws everything else
// at once.  The script is named `name` followed by the marker in hexadecimal.
inline QString reader_held_at_size(const QTemporaryDir& t, const QString& name, const QString& marker,
                                   const QString& held) {
    const QString hex = QString::fromLatin1(marker.toUtf8().toHex());
    return write_script(t.filePath(name + hex),
                        "while read line; do\n"
                        "  set -- $line\n"
                        "  case \"$1\" in\n"
                        "    count) echo 'open None 2' ;;\n"
                        "    render)\n"
                        "      echo 'open None 2'\n"
                        "      case \"$2\" in *" + hex + "*) [ \"$5\" -gt 16 ] && " + held + " ;; esac\n"
                        "      " + DRAWN_PIXEL + " ;;\n"
                        "  esac\n"
                        "done");
}

// Never finishes drawing, at a long side above 16 pixels, a page of a file
// whose path holds `marker`; draws everything else at any size.
inline QString reader_hanging_at_size(const QTemporaryDir& t, const QString& marker) {
    return reader_held_at_size(t, "hangs-at-size-", marker, "exec sleep 60");
}

// Takes `seconds` to draw such a page, and then draws it, as a large good
// drawing does; draws everything else at once.
inline QString reader_slow_at_size(const QTemporaryDir& t, const QString& marker, int seconds) {
    return reader_held_at_size(t, "slow-at-size-", marker, "sleep " + QString::number(seconds));
}

// Stops itself on each of the first `stops` pages it is asked to draw (at
// any size), counted as lines of the file `counter`; draws the others.
inline QString reader_stopping_on_draw(const QTemporaryDir& t, const QString& name, const QString& counter,
                                       int stops) {
    return write_script(t.filePath(name),
                        "while read line; do\n"
                        "  case \"$line\" in\n"
                        "    count*) echo 'open None 2' ;;\n"
                        "    render*)\n"
                        "      echo x >> '" + counter + "'\n"
                        "      if [ $(wc -l < '" + counter + "') -le " + QString::number(stops) +
                            " ]; then kill -STOP $$; fi\n"
                        "      echo 'open None 2'; " + DRAWN_PIXEL + " ;;\n"
                        "  esac\n"
                        "done");
}

// Draws every page as one white pixel, and writes a line "FILE PAGE
// LONG_SIDE" for each page it is asked to draw to the file `log` (FILE the
// path's hexadecimal UTF-8 as the request gives it).  Opens every file as two pages.
inline QString reader_logging_draws(const QTemporaryDir& t, const QString& name, const QString& log) {
    return write_script(t.filePath(name),
                        "while read line; do\n"
                        "  set -- $line\n"
                        "  case \"$1\" in\n"
                        "    count) echo 'open None 2' ;;\n"
                        "    render)\n"
                        "      echo \"$2 $4 $5\" >> '" + log + "'\n"
                        "      echo 'open None 2'; " + DRAWN_PIXEL + " ;;\n"
                        "  esac\n"
                        "done");
}

// From such a log: how many times each page ("FILE PAGE") was drawn at a
// long side of `long_side` pixels.
inline std::map<QString, int> draws_at(const QString& log, int long_side) {
    std::map<QString, int> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[2].toInt() == long_side)
            ++out[QString::fromLatin1(parts[0] + ' ' + parts[1])];
    }
    return out;
}

// The text of a file, its lines joined with " | "; empty when there is none.
inline QString text_lines(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().replace('\n', " | ") : QString();
}

// Lines in a file; 0 when there is none.
inline int lines_in(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// `count` more one-page drawings "H-1" .. of the project, whose files'
// names hold "held-up", each marked by node 1 on its first page.
inline std::vector<model::Ptr<model::Drawing>> add_held_drawings(MarkedProject& project, int count) {
    std::vector<model::Ptr<model::Drawing>> out;
    for (int i = 1; i <= count; ++i) {
        auto d = std::make_shared<model::Drawing>();
        d->id = QStringLiteral("held-%1").arg(i);
        d->number = QStringLiteral("H-%1").arg(i);
        d->kind = QStringLiteral("P&ID");
        d->path = drawings::DRAWINGS_DIR + QStringLiteral("/held-up-%1.pdf").arg(i);
        write_pdf(project.folder + QLatin1Char('/') + d->path, 1);
        project.study->drawings.push_back(d);
        auto sh = std::make_shared<model::MarkShape>();
        sh->id = QStringLiteral("held-shape-%1").arg(i);
        sh->kind = QStringLiteral("rect");
        sh->points = {{0.1, 0.1}, {0.4, 0.4}};
        drawings::markup(*project.study, project.study->nodes[0]->id, d->id, 0, true)->shapes.push_back(sh);
        out.push_back(d);
    }
    return out;
}

// Milliseconds the whole import copy of `file` takes, nothing cancelled, on
// this machine at its load now: what a copy that went on after Cancel would
// have cost.  -1 when the copy was not made.
inline qint64 whole_copy_ms(const QString& file) {
    QTemporaryDir whole;
    QElapsedTimer copying;
    copying.start();
    const auto [staged, lines] = drawings::stage_files({file}, whole.path(), {}, [] { return false; });
    const qint64 ms = copying.elapsed();
    return staged.size() == 1 ? ms : -1;
}

// How far the import's copy into `folder` has come: the size of the largest
// temporary file there (the copy bears its drawing's name only once whole).
inline qint64 copy_under_way(const QString& folder) {
    qint64 size = 0;
    for (const QFileInfo& e : QDir(folder).entryInfoList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden))
        size = std::max(size, e.size());
    return size;
}

}  // namespace hzn::testkit
