/*
 * Feeds single response lines to ParseResponse and compares the five fields it returns. The table
 * fixes that a value is whatever follows the first equals sign, kept with its spaces, and that one
 * line can fill several fields. DHCP is on for exactly "1", so "01" and "1 " give false.
 */
#include "QtPrinters.h"
#include "core/ResponseParser.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <vector>

namespace {

using protocol::ParseResponse;
using protocol::ResponseFields;

TEST(ParseResponse, FieldsOfEachLine) {
    struct Case {
        QString line;
        ResponseFields expected;
    };
    // Unicode upper-casing would turn this letter into U+00C9. The MAC case expects it unchanged,
    // so just the ASCII letters around it may be raised.
    const QString e = QString(QChar(0x00E9));
    const std::vector<Case> cases = {
        {"U2XK1DR=1", {}},
        {"\nU2XK1DR=1", {}},
        {"U2XK1DR=1 ", {}},
        {"U2XK1NWP1=192,168,0,10", {.ip = "192,168,0,10"}},
        {"U2XK1NWP1?", {}},
        {"U2XK1NWP2?", {}},
        {"U2XK1NWP3=", {.mask = ""}},
        {"U2XK1NWP2=00:1a:2b:3c:4d:5e", {.mac = "00:1A:2B:3C:4D:5E"}},
        {"U2XK1NWP2=ab-" + e, {.mac = "AB-" + e}},
        {"U2XK1NWP4= 10.0.0.1 ", {.gateway = " 10.0.0.1 "}},
        {"U2XK1NWP5=1", {.dhcpEnabled = true}},
        {"U2XK1NWP5=0", {.dhcpEnabled = false}},
        {"U2XK1NWP5=", {.dhcpEnabled = false}},
        {"U2XK1NWP5= 1", {.dhcpEnabled = false}},
        {"U2XK1NWP5=1 ", {.dhcpEnabled = false}},
        {"U2XK1NWP5=01", {.dhcpEnabled = false}},
        {"NWP1 NWP3=255,255,255,0", {.ip = "255,255,255,0", .mask = "255,255,255,0"}},
        {"U2XK1NWP1=a=b", {.ip = "a=b"}},
        {"x=1WP1", {.ip = "1WP1"}},
        {"wp1=10,0,0,1", {}},
        {"wp3=5 WP2", {.mac = "5 WP2", .mask = "5 WP2"}},
        {"wp1=1 WP2", {.mac = "1 WP2"}},
        {"wp5=1 WP2", {.mac = "1 WP2", .dhcpEnabled = false}},
        {"\nU2XK1NWP4=10,0,0,1", {.gateway = "10,0,0,1"}},
    };
    for (const Case& c : cases) {
        // Names the line in a failure of the comparisons below, which carry no text of their own.
        SCOPED_TRACE(c.line.toStdString());
        const ResponseFields got = ParseResponse(c.line);
        EXPECT_EQ(got.ip, c.expected.ip);
        EXPECT_EQ(got.mac, c.expected.mac);
        EXPECT_EQ(got.mask, c.expected.mask);
        EXPECT_EQ(got.gateway, c.expected.gateway);
        EXPECT_EQ(got.dhcpEnabled, c.expected.dhcpEnabled);
    }
}

} // namespace
