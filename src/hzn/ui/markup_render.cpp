// The markup page's loading and background rendering: the pickers filled
// from the study, the page requested (from the page cache, else from a
// render worker off the user-interface thread), the page's result shown
// with its explanation, and the pending node focus applied.
#include "hzn/ui/markup.h"

#include "core/numbers.h"
#include "core/text.h"
#include "hzn/drawing_render.h"
#include "hzn/drawings.h"
#include "hzn/study.h"
#include "hzn/ui/guard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

namespace hzn::ui::markup {

namespace dw = hzn::drawings;
namespace dr = hzn::drawing_render;

namespace {

const QString NO_DRAWINGS =
    QStringLiteral("No drawings yet: use Import P&IDs… or drag PDF / image files onto this page.");

// The render workers of every markup page: one or two at a time.
QThreadPool& render_pool() {
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount())));
        return true;
    }();
    (void)once;
    return pool;
}

}  // namespace

bool wait_for_workers(int ms) {
    // A page being opened by the PDF reader is given up: nothing waits for it to time out.
    dr::interrupt_pdf_requests();
    return render_pool().waitForDone(ms);
}

// The program waits for the workers through this, and only when it loaded
// this library (which it does when the drawing page or its PDF is first needed).
extern "C" bool hzn_ui_markup_wait_for_workers(int ms) { return wait_for_workers(ms); }

std::shared_ptr<Signals> make_signals() {
    // The last holder may be a worker: the carrier is then deleted on the
    // thread it lives on, once that thread's events run.
    return std::shared_ptr<Signals>(new Signals(), [](Signals* s) {
        if (QCoreApplication::instance() && QThread::currentThread() != s->thread()) s->deleteLater();
        else delete s;
    });
}

// ======================================================================= loading

QString MarkupView::title_of(const Drawing& d) const {
    if (!d.number.isEmpty()) return d.number;
    if (!d.title.isEmpty()) return d.title;
    return QStringLiteral("Drawing");
}

QString MarkupView::label_of(const Drawing& d, bool present) const {
    QString label = (d.number + QStringLiteral("  ") + d.title).trimmed();
    if (!present) label += QStringLiteral("  (no file)");
    return label;
}

void MarkupView::reload() {
    _context_changed();
    auto s = study();
    _busy = true;
    std::optional<QString> was_drawing, was_node;
    if (dwg_->count() > 0 && dwg_->currentIndex() >= 0) was_drawing = dwg_->currentData().toString();
    if (node_cb_->count() > 0 && node_cb_->currentIndex() >= 0) was_node = node_cb_->currentData().toString();
    dwg_->clear();
    int first_present = -1;
    {
        QSignalBlocker block(pid_list);
        pid_list->clear();
        for (size_t i = 0; i < s->drawings.size(); ++i) {
            const Drawing& d = *s->drawings[i];
            const QString path = dw::resolve(*s, ctl->path(), d);
            const bool present = !path.isEmpty() && QFileInfo::exists(path);
            const QString label = label_of(d, present);
            dwg_->addItem(label, d.id);
            auto* it = new QListWidgetItem(title_of(d));
            it->setData(Qt::UserRole, d.id);
            it->setToolTip(label);
            it->setFlags(it->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
            pid_list->addItem(it);
            if (present && first_present < 0) first_present = int(i);
        }
    }
    node_cb_->clear();
    node_cb_->addItem(_swatch(dw::UNASSIGNED_COLOR), QStringLiteral("Unassigned (node later)"), dw::UNASSIGNED);
    for (const auto& n : s->nodes)
        node_cb_->addItem(_swatch(dw::node_color(*s, *n)),
                          study::node_number(*s, *n) + QStringLiteral("  ") + n->name, n->id);
    if (!was_node && !s->nodes.empty()) node_cb_->setCurrentIndex(1);
    _busy = false;
    int di = -1;
    if (was_drawing) {
        di = dwg_->findData(*was_drawing);
        if (di >= 0) dwg_->setCurrentIndex(di);
    }
    if (was_node) {
        const int ni = node_cb_->findData(*was_node);
        if (ni >= 0) node_cb_->setCurrentIndex(ni);
        else node_cb_->setCurrentIndex(0);   // the chosen node is gone
    }
    if (di < 0 && first_present >= 0) dwg_->setCurrentIndex(first_present);
    if (di >= 0 && dwg_->currentIndex() == di) {
        // The drawing shown stays: so do its page, its view and the node's trail.
        QSignalBlocker block(pid_list);
        pid_list->setCurrentRow(di);
        show_page();
        return;
    }
    _drawing_changed();
}

void MarkupView::_drawing_changed() {
    if (_busy) return;
    _context_changed();
    if (!_trail_step) _leave_trail();
    {
        QSignalBlocker block(pid_list);
        pid_list->setCurrentRow(dwg_->currentIndex());
    }
    {
        QSignalBlocker block(pg);
        pg->setValue(1);
    }
    _new_drawing = true;
    show_page();
}

void MarkupView::_page_changed() {
    _context_changed();
    show_page();
}

void MarkupView::show_page() {
    auto d = current_drawing();
    auto s = study();
    const QString path = d ? dw::resolve(*s, ctl->path(), *d) : QString();
    const int tok = ++_token;
    _sig->latest.store(tok);
    const int pg_index = page();
    req_key_.reset();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _page_ready(tok, QImage(), 0, s->drawings.empty() ? QString() : dr::problem(path), path, pg_index);
        return;
    }
    dr::CacheKey key;
    try {
        key = dr::_cache_key(path, pg_index, dr::RENDER_LONG_SIDE);
    } catch (const std::exception& e) {
        _page_ready(tok, QImage(), 0, guard::message_of(e), path, pg_index);
        return;
    }
    auto cit = dr::COUNTS.find(dr::count_key(key));
    const QImage* cached = dr::CACHE.find(key);
    if (cached && cit != dr::COUNTS.end() && cit->second != 0) {
        req_key_ = key;
        const QImage img = *cached;
        _page_ready(tok, img, cit->second, QString(), path, pg_index);
        return;
    }
    _rendering = true;
    _img = QImage();
    canvas_->set_image(_img);
    pg->setEnabled(false);
    info->setTextFormat(Qt::PlainText);
    info->setText(QStringLiteral("Opening ") + QFileInfo(path).fileName() + QStringLiteral(", page ") +
                  num::fmt_int(pg_index + 1) + QStringLiteral("…"));
    // The key of this version of the file travels with the request: the image
    // is cached under it, never under a newer version replaced meanwhile.
    req_key_ = key;
    std::shared_ptr<Signals> carrier = _sig;
    render_pool().start([carrier, path, pg_index, tok] {
        QThread::currentThread()->setObjectName(QStringLiteral("render-page"));
        if (carrier->latest.load() != tok) return;   // a newer request came first
        dr::RenderResult r = dr::render_job(path, pg_index);
        if (carrier->latest.load() != tok) return;
        emit carrier->page_done(tok, r.image, r.pages, r.reason, path, pg_index);
    });
}

void MarkupView::_page_ready(int tok, const QImage& img, int n, const QString& why, const QString& path, int) {
    if (tok != _token) return;
    _rendering = false;
    auto s = study();
    if (!path.isEmpty() && !img.isNull() && req_key_ && req_key_->path == path) {
        if (!dr::CACHE.find(*req_key_)) dr::CACHE.insert(*req_key_, img);
        dr::COUNTS[dr::count_key(*req_key_)] = n;
    }
    req_key_.reset();
    {
        QSignalBlocker block(pg);
        if (_new_drawing || n != 0) {
            pg->setMaximum(std::max(n, 1));
            _new_drawing = false;
        }
        pg->setEnabled(pg->maximum() > 1);
    }
    _img = img;
    canvas_->set_image(img);
    pw_btn->hide();
    if (_pending_focus && !img.isNull()) _apply_focus();
    if (s->drawings.empty()) {
        info->setTextFormat(Qt::PlainText);
        info->setText(NO_DRAWINGS);
    } else if (img.isNull()) {
        QString reason = why;
        if (reason.isEmpty()) reason = dr::problem(path);
        if (reason.isEmpty()) reason = QStringLiteral("the page could not be drawn");
        info->setTextFormat(Qt::RichText);
        info->setText(QStringLiteral("<b style='color:#b91c1c'>Cannot show this drawing:</b> ") +
                      text::html_escape(reason) +
                      QStringLiteral(". Link or import the file again under Drawings &amp; documents."));
        pw_btn->setVisible(reason.contains(QStringLiteral("password")));
    } else {
        const QString dir = dw::project_dir(*s, ctl->path());
        info->setTextFormat(Qt::PlainText);
        info->setText(QStringLiteral("Project folder: ") +
                      (dir.isEmpty() ? QStringLiteral("(not chosen: save the study or choose one)")
                                     : QDir::toNativeSeparators(dir)));
    }
    _legend();
}

void MarkupView::_apply_focus() {
    auto s = study();
    Ptr<Node> node;
    for (const auto& n : s->nodes)
        if (_pending_focus && n->id == *_pending_focus) {
            node = n;
            break;
        }
    _pending_focus.reset();
    auto d = current_drawing();
    if (!node || !d) return;
    auto m = dw::markup(*s, node->id, d->id, page());
    if (!m || m->shapes.empty()) return;
    canvas_->focus_box(dw::shapes_box(m->shapes));
    if (_trail_node && *_trail_node == node->id) {
        QStringList ids;
        for (const auto& sh : m->shapes) ids << sh->id;
        select_shapes(ids);
    }
}

}  // namespace hzn::ui::markup
