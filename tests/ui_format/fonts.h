#pragma once
// DejaVu Sans for tests that measure text: loaded once from the Debian
// package fonts-dejavu-core, so metrics do not depend on the machine's fonts.
#include <QFont>
#include <QString>
#include <ostream>

// Readable QString values in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace hzn::testing {

// The family name of DejaVu Sans ("" when the font file is missing).
QString dejavu_family();
// DejaVu Sans at `points`.
QFont dejavu(double points = 10);

}  // namespace hzn::testing
