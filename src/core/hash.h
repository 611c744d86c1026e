#pragma once
// SHA-256 digests: the study file's hash chain, frozen copies, file
// fingerprints and cache keys all take them here.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace hzn::hash {

// The 32 bytes of the SHA-256 digest of bytes (a QByteArray, std::string or
// string literal).
QByteArray sha256(QByteArrayView bytes);

// The same digest as 64 lower-case hexadecimal digits.
QString sha256_hex(QByteArrayView bytes);

}  // namespace hzn::hash
