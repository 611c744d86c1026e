// Loading and drawing PDF pages, and the PDF reader's request loop.
#include "hzn/drawing_render_pdf.h"

#include "core/files.h"
#include "core/numbers.h"

#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QMetaEnum>
#include <QPainter>
#include <QPdfDocument>
#include <QSizeF>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace hzn::drawing_render::pdf {

QString load(QPdfDocument& doc, QIODevice* device, const std::optional<QString>& password) {
    if (password) doc.setPassword(*password);
    doc.load(device);
    if (doc.status() == QPdfDocument::Status::Loading) {
        // The whole file is at hand, so loading ends without any more data;
        // the loop only lets a loader that reports it later do so.
        QEventLoop loop;
        QObject::connect(&doc, &QPdfDocument::statusChanged, &loop, [&loop](QPdfDocument::Status st) {
            if (st != QPdfDocument::Status::Loading) loop.quit();
        });
        if (doc.status() == QPdfDocument::Status::Loading) loop.exec();
    }
    const QPdfDocument::Error err = doc.error();
    const char* key = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
    const QString name = key ? QString::fromLatin1(key) : QString::number(int(err));
    return name == QLatin1String("NoError") ? QStringLiteral("None") : name;
}

QImage render_page(QPdfDocument& doc, int page, int long_side) {
    const QSizeF pt = doc.pagePointSize(page);
    const double scale = double(long_side) / std::max({pt.width(), pt.height(), 1.0});
    const int pw = std::max(1, int(num::round_half_even(pt.width() * scale)));
    const int ph = std::max(1, int(num::round_half_even(pt.height() * scale)));
    const QImage raw = doc.render(page, QSize(pw, ph));
    if (raw.isNull()) return raw;
    QImage out(raw.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, raw);
    p.end();
    return out;
}

namespace {

bool write_all(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool write_all(int fd, const QByteArray& bytes) { return write_all(fd, bytes.constData(), bytes.size()); }

// One line from fd (without its line feed); false at the end of the input.
bool read_line(int fd, QByteArray& pending, QByteArray& line) {
    for (;;) {
        const qsizetype nl = pending.indexOf('\n');
        if (nl >= 0) {
            line = pending.left(nl);
            pending.remove(0, nl + 1);
            return true;
        }
        if (pending.size() > 1 << 20) return false;   // no request is that long
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending.append(buf, n);
    }
}

}  // namespace

int serve(int in_fd, int out_fd) {
    // The program may go away while a file keeps the PDF library busy: this
    // watch ends the reader as soon as the other side of the socket closes.
    std::thread([in_fd] {
        pollfd p{in_fd, POLLRDHUP, 0};
        for (;;) {
            const int r = ::poll(&p, 1, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) ::_exit(0);
        }
    }).detach();

    QByteArray pending, line;
    while (read_line(in_fd, pending, line)) {
        const QList<QByteArray> f = line.split(' ');
        const bool render = f.value(0) == "render";
        if ((!render && f.value(0) != "count") || f.size() < (render ? 6 : 3)) return 2;
        const QString path = from_hex(f[1]);
        std::optional<QString> password;
        if (f[2].startsWith('p')) password = from_hex(f[2].mid(1));

        files::RegularFile file = files::open_regular(path);
        if (!file.fd.valid()) {
            if (!write_all(out_fd, QByteArray(file.refused == files::RegularFile::Refused::Missing ? "open FileNotFound 0\n"
                                                                                                 : "open NotRegular 0\n")))
                return 1;
            if (render && !write_all(out_fd, QByteArray("image 0 0\n"))) return 1;
            continue;
        }
        // The file checked is the file read: the document reads through the
        // checked descriptor, never through the path again.  The device
        // outlives the document, which reads from it while it draws.
        QFile device;
        if (!device.open(file.fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (!write_all(out_fd, QByteArray("open Unknown 0\n"))) return 1;
            if (render && !write_all(out_fd, QByteArray("image 0 0\n"))) return 1;
            continue;
        }
        file.fd.release();   // the device closes it now
        QPdfDocument doc(nullptr);
        const QString name = load(doc, &device, password);
        const int pages = name == QLatin1String("None") ? std::max(0, doc.pageCount()) : 0;
        if (!write_all(out_fd, "open " + name.toLatin1() + ' ' + QByteArray::number(pages) + '\n')) return 1;
        if (!render) continue;
        if (name != QLatin1String("None") || pages == 0) {
            if (!write_all(out_fd, QByteArray("image 0 0\n"))) return 1;
            continue;
        }
        int page = f[3].toInt();
        const int long_side = std::clamp(f[4].toInt(), 1, 20000);
        if (f[5] == "1") page = std::clamp(page, 0, pages - 1);
        QImage img;
        if (page >= 0 && page < pages) img = render_page(doc, page, long_side);
        if (!img.isNull() && img.format() != QImage::Format_RGB32) img = img.convertToFormat(QImage::Format_RGB32);
        if (img.isNull()) {
            if (!write_all(out_fd, QByteArray("image 0 0\n"))) return 1;
            continue;
        }
        if (!write_all(out_fd, "image " + QByteArray::number(img.width()) + ' ' + QByteArray::number(img.height()) + '\n'))
            return 1;
        const qsizetype row = qsizetype(img.width()) * 4;
        if (img.bytesPerLine() == row) {
            if (!write_all(out_fd, reinterpret_cast<const char*>(img.constBits()), row * img.height())) return 1;
        } else {
            for (int y = 0; y < img.height(); ++y)
                if (!write_all(out_fd, reinterpret_cast<const char*>(img.constScanLine(y)), row)) return 1;
        }
    }
    return 0;
}

}  // namespace hzn::drawing_render::pdf
