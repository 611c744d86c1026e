#pragma once
// The one guard every user-action handler runs inside: no exception leaves a
// Qt slot or event handler.  A failure is shown in a warning box titled after
// the action and on the status line; where the handler took a snapshot of the
// study, the study is restored from it.
#include "hzn/ui/host.h"

#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace hzn::ui::guard {

// The text shown for a failure: the message of an hzn::Error as it stands,
// the text of any other exception.
QString message_of(const std::exception& e);

// Runs fn.  On an exception: shows its text in a warning box titled `title`
// (parent: `parent`; under a long operation's progress dialog, once the
// operation has ended), sends it through ctl->status when a controller is
// given, and returns false.  True when fn returned normally.
bool run(const QString& title, const std::function<void()>& fn, Controller* ctl = nullptr,
         QWidget* parent = nullptr);

// As run(), but first flushes the controller and takes the study's snapshot;
// on a failure the study is reverted to it when its JSON changed.  When the
// flush put another study in place (a pending edit refused and taken back),
// fn does not run (its records belong to the study replaced): false.
bool run_edit(const QString& title, const std::function<void()>& fn, Controller* ctl,
              QWidget* parent = nullptr);

// Wraps a handler for QObject::connect: every call runs inside run().
template <class F>
auto wrap(QString title, F fn, Controller* ctl = nullptr, QWidget* parent = nullptr) {
    return [title = std::move(title), fn = std::move(fn), ctl, parent](auto&&... args) {
        run(title, [&] { fn(std::forward<decltype(args)>(args)...); }, ctl, parent);
    };
}

// The same with a snapshot taken first (run_edit).
template <class F>
auto wrap_edit(QString title, F fn, Controller* ctl, QWidget* parent = nullptr) {
    return [title = std::move(title), fn = std::move(fn), ctl, parent](auto&&... args) {
        run_edit(title, [&] { fn(std::forward<decltype(args)>(args)...); }, ctl, parent);
    };
}

}  // namespace hzn::ui::guard
