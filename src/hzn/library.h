#pragma once
// Typical LOPA screening values: initiating event frequencies, independent
// protection layers with their probabilities of failure on demand, prompts
// for conditional modifiers, and the source they are taken from; and the
// standard wording of a HAZOP deviation.
#include <QString>
#include <QStringList>
#include <vector>

namespace hzn::library {

struct TypicalIpl {
    QString name;
    QString type;   // a safeguard type the LOPA columns know (hzn::lopa::TYPE_TO_SLOT)
    double pfd = 1.0;
};

struct TypicalIef {
    QString name;
    double frequency = 1.0;   // per year
};

// In the order the pickers list them; never empty.
extern const std::vector<TypicalIpl> TYPICAL_IPL;
extern const std::vector<TypicalIef> TYPICAL_IEF;
extern const QStringList MODIFIER_PROMPTS;
// The citation of the screening values.
extern const QString LOPA_SOURCE;

// The picker lines: name, ": PFD " and the PFD as "1e-02"; name, ": ", the
// frequency as "1e-01" and " /yr".
QString ipl_line(const TypicalIpl& ipl);
QString ief_line(const TypicalIef& ief);

// The default deviation library's name for that pair (its first entry when
// several share it), else the guide word, a blank and the parameter in lower
// case (trimmed; either part may be empty, then no blank).
QString deviation_name(const QString& guideword, const QString& parameter);

}  // namespace hzn::library
