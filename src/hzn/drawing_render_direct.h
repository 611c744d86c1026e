#pragma once
// PDF drawings opened and drawn in the calling process, for tests and
// benchmarks that compare with the reader process (static library
// hzn_drawing_pdf_direct).  Nothing of the program goes through these: a
// damaged file can make the PDF library never return, and the program links
// no PDF library at all.
#include <QImage>
#include <QString>
#include <memory>
#include <utility>

class QPdfDocument;

namespace hzn::drawing_render {

// Opens a PDF with its stored password in this process.  The document (no
// parent) is always returned and owned by the caller; the reason is empty
// when it is open and has at least one page.
std::pair<std::unique_ptr<QPdfDocument>, QString> _open_pdf(const QString& path);

// One page of an open document (at least one page; valid index), scaled so its
// longer side is long_side pixels, flattened on white in Format_RGB32; the
// renderer's null image when it fails.
QImage _render_doc(QPdfDocument& doc, int page, int long_side);

}  // namespace hzn::drawing_render
