// PDF drawings opened and drawn in the calling process (tests, benchmarks).
#include "hzn/drawing_render_direct.h"

#include "hzn/drawing_render.h"
#include "hzn/drawing_render_pdf.h"

#include <QPdfDocument>

namespace hzn::drawing_render {

std::pair<std::unique_ptr<QPdfDocument>, QString> _open_pdf(const QString& path) {
    auto doc = std::make_unique<QPdfDocument>(nullptr);
    const QString name = pdf::load(*doc, path, PDF_PASSWORDS.lookup(path));
    // The page count is asked only of a document that opened; after an error _open_reason gets the
    // error name and 0 pages. The document is returned even then, so check the reason before
    // drawing from it.
    const int pages = name == QLatin1String("None") ? doc->pageCount() : 0;
    return {std::move(doc), _open_reason(name, pages)};
}

QImage _render_doc(QPdfDocument& doc, int page, int long_side) { return pdf::render_page(doc, page, long_side); }

}  // namespace hzn::drawing_render
