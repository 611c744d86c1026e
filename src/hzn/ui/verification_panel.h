#pragma once
// The panel through which a user records a verification: its state, who
// verified, when and how.  It shows the record an object already carries and
// records a new one only through the recording function bound with the
// object; it never writes to the object and checks nothing itself.  Any
// record type with the four fields verification, verified_by, verified_on and
// verification_note can be bound (register safeguards, actions).
#include "hzn/ui/widgets.h"

#include <QString>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace hzn::ui::verification_panel {

using widgets::AnyRecord;

// Records one verification on the object: the state (a text of
// model::VERIFICATION), then who, when and how, each exactly as typed.
// Refuses by throwing hzn::InvalidValue with the message to show.
using RecordFn = std::function<void(const AnyRecord& obj, const QString& state, const QString& by,
                                    const QString& on, const QString& note)>;

class VerificationPanel : public QWidget {
    Q_OBJECT
public:
    // `what` chooses the intro line: "action" the action's, anything else the
    // safeguard's.
    explicit VerificationPanel(const QString& what = QStringLiteral("safeguard"), QWidget* parent = nullptr);
    ~VerificationPanel() override;

    // Binds an object and its recording function and shows the object's
    // record; a later bind replaces both.  An empty record unbinds the panel.
    void bind(AnyRecord obj, RecordFn record_fn);

    // Records the fields through the bound function.  True when it accepted
    // the record (recorded was emitted); false when nothing is bound or the
    // function refused (the refusal is shown in a warning box "Verification"
    // and the fields keep what was typed).
    bool record();

    AnyRecord obj;
    RecordFn record_fn;

    QLabel* intro;
    QComboBox* state;
    QLineEdit* by;
    QLineEdit* on;
    QPushButton* btn_today;
    QPlainTextEdit* note;
    QPushButton* btn;

signals:
    void recorded();
};

}  // namespace hzn::ui::verification_panel

namespace hzn::ui {
using verification_panel::VerificationPanel;
}  // namespace hzn::ui
