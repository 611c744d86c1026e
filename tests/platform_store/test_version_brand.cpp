/*
 * Checks the record stamp and the brand constants as plain text, with no study needed.
 */
#include "hzn/brand.h"
#include "hzn/version.h"

#include <gtest/gtest.h>

#include "core/text.h"

using namespace hzn;

TEST(Version, StampNamesAppVersionAndFirstTwelveOfHash) {
    EXPECT_EQ(QString(version::APP_NAME), "Zirv");
    EXPECT_FALSE(QString(version::VERSION).isEmpty());
    const QString v = QString(version::VERSION);
    EXPECT_EQ(version::record_stamp("0123456789abcdef0123"), "Zirv " + v + " · record 0123456789ab");
    EXPECT_EQ(version::record_stamp("abc"), "Zirv " + v + " · record abc");
}

TEST(Brand, GreenIsHexColourAndSupportAddressIsAnAddress) {
    EXPECT_TRUE(text::is_hex_colour(brand::GREEN));
    // Converting to hex drops leading zeros, so padding to six digits keeps a colour with a small
    // red part, such as 00ff00, comparable.
    EXPECT_EQ(QString::number(brand::green_rgb(), 16).rightJustified(6, '0'), QString(brand::GREEN).mid(1).toLower());
    EXPECT_TRUE(QString(brand::SUPPORT_EMAIL).contains('@'));
}
