#include "core/hash.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <string>

using namespace hzn;

// The digest of texts of every length libcrypto's blocks meet (empty, one
// block's edge, megabytes) is the standard SHA-256 digest, as bytes and as
// lower-case hexadecimal digits, from a std::string, a QByteArray or a literal.
TEST(Sha256, MatchesTheStandardDigestAtEveryLength) {
    EXPECT_EQ(hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    for (size_t n : {size_t(1), size_t(55), size_t(56), size_t(64), size_t(1000), size_t(3) << 20}) {
        std::string text(n, '\0');
        for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i * 7) % 26);
        const QByteArray bytes = QByteArray::fromStdString(text);
        const QByteArray qt = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        EXPECT_EQ(hash::sha256(text), qt) << n << " bytes";
        EXPECT_EQ(hash::sha256(bytes), qt) << n << " bytes";
        EXPECT_EQ(hash::sha256_hex(text), QString::fromLatin1(qt.toHex())) << n << " bytes";
    }
}

// Bytes that are not text (zero bytes, every byte value) are digested as they are.
TEST(Sha256, TakesEveryByteValue) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    const QByteArray qt = QCryptographicHash::hash(QByteArray::fromStdString(all), QCryptographicHash::Sha256);
    EXPECT_EQ(hash::sha256(all).size(), 32);
    EXPECT_EQ(hash::sha256(all), qt);
    EXPECT_EQ(hash::sha256(std::string(5, '\0')), QCryptographicHash::hash(QByteArray(5, '\0'), QCryptographicHash::Sha256));
}
