#pragma once
// The PDF side of drawing pages: loading a PDF with a password, drawing one
// page flattened on white, and the reader's request loop.  They live in the
// static library hzn_drawing_pdf, linked by the reader process and by tests
// and benchmarks, never by the program: the program loads no PDF library.
//
// PDF drawings are opened and drawn in a separate process (the reader,
// "zirv-render-drawing", installed beside zirv) that the program kills when
// it does not answer in time: a damaged file can make the PDF library loop
// for ever (a page tree that lists itself), and that must never hold up the
// window or an export.
//
// The conversation, one request at a time on one socket:
//   request   "count PATH PW\n" or "render PATH PW PAGE LONG_SIDE CLAMP\n"
//             PATH is the path's UTF-8 in hexadecimal; PW is "-" for no
//             password or "p" followed by its UTF-8 in hexadecimal; CLAMP is
//             1 to draw the nearest page when PAGE is out of range, else 0.
//   answer    "open NAME PAGES\n" once the file is loaded: NAME is the PDF
//             library's error name ("None" when it opened) or "NotRegular"
//             when the path names no regular file; PAGES its page count.
//             For "render" of an open PDF with pages, then "image W H\n" and
//             W × H × 4 bytes of the page in QImage::Format_RGB32, or
//             "image 0 0\n" when the page is out of range or was not drawn.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

class QIODevice;
class QPdfDocument;

namespace hzn::drawing_render::pdf {

// The file name of the reader program.
inline constexpr const char* READER_NAME = "zirv-render-drawing";

// Loads the PDF read from device (open for reading; it must outlive doc's
// use) into doc with the password when one is given; the loader's error name
// ("None" when it opened).
QString load(QPdfDocument& doc, QIODevice* device, const std::optional<QString>& password);

// One page of an open document, scaled so its longer side is long_side
// pixels, flattened on white in Format_RGB32; null when it fails.
QImage render_page(QPdfDocument& doc, int page, int long_side);

// Texts of the conversation (inline: the program writes them without
// loading the PDF library, which only the reader links).
inline QByteArray to_hex(const QString& text) {
    const QByteArray hex = text.toUtf8().toHex();
    return hex.isEmpty() ? QByteArray("_") : hex;   // never an empty field
}
inline QString from_hex(const QByteArray& hex) {
    return hex == "_" ? QString() : QString::fromUtf8(QByteArray::fromHex(hex));
}

// The reader's loop: answers requests read from in_fd on out_fd until the
// other side closes; exits at once when the other side goes away while a
// request is being worked on.  Returns the process's exit code.
int serve(int in_fd, int out_fd);

}  // namespace hzn::drawing_render::pdf
