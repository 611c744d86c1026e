#include "hzn/ui/guard.h"

#include "core/errors.h"
#include "hzn/diagnostics.h"
#include "hzn/ui/prompt.h"

#include <QWidget>

namespace hzn::ui::guard {

QString message_of(const std::exception& e) {
    if (auto* err = dynamic_cast<const hzn::Error*>(&e)) return err->message();
    return QString::fromUtf8(e.what());
}

namespace {
void report(const QString& title, const QString& text, Controller* ctl, QWidget* parent) {
    diagnostics::log(title + QStringLiteral(": ") + text);
    if (ctl) emit ctl->status(text);
    // Under a long operation's progress dialog the warning waits for its end.
    prompt::warning_when_done(parent, title, text);
}
}  // namespace

bool run(const QString& title, const std::function<void()>& fn, Controller* ctl, QWidget* parent) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        report(title, message_of(e), ctl, parent);
    } catch (...) {
        report(title, QStringLiteral("An unexpected error stopped this action."), ctl, parent);
    }
    return false;
}

bool run_edit(const QString& title, const std::function<void()>& fn, Controller* ctl, QWidget* parent) {
    if (!ctl) return run(title, fn, nullptr, parent);
    std::string snap;
    const auto study = ctl->study();
    try {
        snap = ctl->snapshot();
    } catch (const std::exception& e) {
        report(title, message_of(e), ctl, parent);
        return false;
    }
    // Committing the pending edits put another study in place (a refused
    // cell edit was taken back, and its refusal shown): the records the
    // handler would change are gone, and the page is rebuilt from the study
    // now.  The action does not run on them.
    if (ctl->study() != study) return false;
    auto restore = [&] {
        try {
            // The plain text of the study: taking it must not record the failed
            // state as an undo step of its own.
            if (ctl->Controller::snapshot() != snap) ctl->revert(snap);
        } catch (...) {
            // The study stays as the handler left it; the failure was shown already.
        }
    };
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        restore();
        report(title, message_of(e), ctl, parent);
    } catch (...) {
        restore();
        report(title, QStringLiteral("An unexpected error stopped this action."), ctl, parent);
    }
    return false;
}

}  // namespace hzn::ui::guard
