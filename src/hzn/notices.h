#pragma once
// The open-source notices file shipped with the program.
#include <QString>
#include <QStringList>

namespace hzn::notices {

extern const QString FILE;   // "THIRD_PARTY_NOTICES.txt"

// Where a packaged, installed or source copy keeps the file, in search order.
QStringList candidates();
// The first candidate that is an existing regular file; empty when none is.
QString path();
// The notices text, or a message naming the support address when the file is missing.
// Throws hzn::FileError when the file exists but cannot be read as UTF-8.
QString text();

}  // namespace hzn::notices
