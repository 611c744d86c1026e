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

namespace hzn::testkit {

inline const char* const DRAWN_PIXEL = "echo 'image 1 1'; printf '\\377\\377\\377\\377'";

// Never finishes drawing, at a long side above 16 pixels, a page of a file
// whose path holds `marker`; draws everything else at any size.
inline QString reader_hanging_at_size(const QTemporaryDir& t, const QString& marker) {
    const QString hex = QString::fromLatin1(marker.toUtf8().toHex());
    return write_script(t.filePath("hangs-at-size-" + hex),
                        "while read line; do\n"
                        "  set -- $line\n"
                        "  case \"$1\" in\n"
                        "    count) echo 'open None 2' ;;\n"
                        "    render)\n"
                        "      echo 'open None 2'\n"
                        "      case \"$2\" in *" + hex + "*) [ \"$5\" -gt 16 ] && exec sleep 60 ;; esac\n"
                        "      " + DRAWN_PIXEL + " ;;\n"
                        "  esac\n"
                        "done");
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
