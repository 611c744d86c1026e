// The window's own page, "overview": what the open study holds, at a glance,
// with the study's title to edit.
#include "hzn/ui/main_window.h"
#include "hzn/ui/main_window_parts.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/files.h"
#include "core/text.h"
#include "hzn/brand.h"
#include "hzn/legal_texts.h"
#include "hzn/notices.h"
#include "hzn/setup_template.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/drawer.h"
#include "hzn/ui/format_strip.h"
#include "hzn/ui/guard.h"
#include "hzn/ui/icons.h"
#include "hzn/ui/prompt.h"
#include "hzn/ui/ribbon.h"
#include "hzn/ui/widgets.h"
#include "hzn/version.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace hzn::ui::main_window::detail {

namespace {

// The host's own page: what the open study holds.
class OverviewPage : public QWidget, public Page {
public:
    explicit OverviewPage(Controller* ctl, QWidget* parent = nullptr) : QWidget(parent), ctl_(ctl) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(16, 12, 16, 12);
        v->addWidget(widgets::heading(QStringLiteral("Study overview"),
                                      QStringLiteral("What the open study holds, at a glance."), this));
        // The study's title is edited here, as any record field: each edit
        // is one undo step.
        title_form_ = new widgets::Form(ctl, this);
        title_ = title_form_->line(QStringLiteral("title"), QStringLiteral("Title:"));
        title_->setPlaceholderText(QStringLiteral("(untitled)"));
        title_->setMaximumWidth(520);
        v->addWidget(title_form_);
        form_ = title_form_->layout_;   // the figures line up under the title
        v->addStretch(1);
        for (const char* name : {"File", "Nodes", "Worksheet rows", "Recommendations", "Open recommendations",
                                 "LOPA scenarios", "Safeguard register", "Team members", "Sessions", "Drawings"}) {
            auto* l = new QLabel(this);
            l->setTextFormat(Qt::PlainText);
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form_->addRow(QString::fromUtf8(name) + ":", l);
            values_.push_back(l);
        }
        // While hidden it does nothing: the host reloads it when it is shown.
        connect(ctl, &Controller::changed, this, [this] {
            if (isVisibleTo(window())) show_figures();
        });
    }

    // Shown afresh: the register counted is the worksheet's as it is now.
    void reload() override {
        if (!register_in_step || flush_edits()) ctl_->sync_register();
        show_figures();
    }

    // Set by the host while the controller opens a file: opening brings the
    // register in step with the worksheet, so that only an edit an open
    // editor commits afterwards calls for another sync.
    bool register_in_step = false;

    void show_figures() {
        auto s = ctl_->study();
        if (!s) return;
        int rows = 0;
        for (const auto& n : s->nodes)
            for (const auto& it : n->items)
                for (const auto& c : it->causes) rows += int(c->consequences.size());
        int open = 0;
        for (const auto& r : s->recommendations)
            if (r->status != "Closed") ++open;
        // Rebound only when the study was replaced, so that typing keeps its place.
        if (title_form_->bound().address() != s->info.get()) title_form_->bind(widgets::AnyRecord(s->info));
        QStringList v = {
            ctl_->save_path().isEmpty() ? QStringLiteral("not saved yet")
                                        : QDir::toNativeSeparators(ctl_->save_path()),
            num::fmt_int(qsizetype(s->nodes.size())),
            num::fmt_int(rows),
            num::fmt_int(qsizetype(s->recommendations.size())),
            num::fmt_int(open),
            num::fmt_int(qsizetype(s->lopa.size())),
            num::fmt_int(qsizetype(s->safeguards.size())),
            num::fmt_int(qsizetype(s->team.size())),
            num::fmt_int(qsizetype(s->sessions.size())),
            num::fmt_int(qsizetype(s->drawings.size())),
        };
        for (size_t i = 0; i < values_.size() && i < size_t(v.size()); ++i) values_[i]->setText(v[int(i)]);
    }

    QLineEdit* title_edit() const { return title_; }

private:
    // Commits what open editors hold; true when that edited the study.
    bool flush_edits() {
        bool edited = false;
        const QMetaObject::Connection seen = connect(ctl_, &Controller::changed, this, [&edited] { edited = true; });
        ctl_->flush();
        disconnect(seen);
        return edited;
    }

    Controller* ctl_;
    widgets::Form* title_form_;
    QLineEdit* title_;
    QFormLayout* form_;
    std::vector<QLabel*> values_;
};

}  // namespace

QWidget* make_overview_page(Controller* ctl, QWidget* parent) { return new OverviewPage(ctl, parent); }

void set_register_in_step(QWidget* overview, bool in_step) {
    if (auto* page = dynamic_cast<OverviewPage*>(overview)) page->register_in_step = in_step;
}

}  // namespace hzn::ui::main_window::detail
