#pragma once
// Typical LOPA screening values: initiating event frequencies, independent
// protection layers with their PFDs, the common conditional modifiers, and
// the citation written with every value taken from here.  Screening values
// only: the study team verifies them against the company register.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace hzn::library {

struct TypicalIpl {
    QString name;
    QString type;   // a key of lopa::TYPE_TO_SLOT, so the IPL finds its column
    double pfd;
};

// (name, initiating event frequency per year), in the order offered.
extern const std::vector<std::pair<QString, double>> TYPICAL_IEF;
// (name, type, PFD), in the order offered; never empty.
extern const std::vector<TypicalIpl> TYPICAL_IPL;
// Conditional modifiers offered by name (the value is the study's own).
extern const QStringList MODIFIER_PROMPTS;
// The citation of the screening values.
extern const QString LOPA_SOURCE;

}  // namespace hzn::library
