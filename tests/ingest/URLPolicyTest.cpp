#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>

#include "ingest/FetchGuard.h"
#include "ingest/URLPolicy.h"
#include "support/AwaitTask.h"
#include "support/TestResolver.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using Reason = URLPolicy::Reason;
using test::awaitTask;
using test::thrownBy;

struct PolicyCase {
    const char* url;
    std::optional<Reason> reason;  // nothing: allowed
};

TEST(URLPolicyTest, JudgesSchemesHostsAndLiteralAddresses) {
    const std::vector<PolicyCase> cases{
        {"HTTPS://example.com/", std::nullopt},
        {"http://example.com:8080/a?b#c", std::nullopt},
        {"file:///etc/passwd", Reason::invalidScheme("file")},
        {"ftp://example.com/", Reason::invalidScheme("ftp")},
        {"example.com/page", Reason::invalidScheme("")},
        {"http:///path", Reason::missingHost()},
        {"http://LOCALHOST:3000/", Reason::loopbackHost()},
        {"http://[::1]/", Reason::loopbackHost()},
        {"http://localhost./", std::nullopt},  // only the exact word; the fetch guard refuses it
        {"http://api.localhost/", std::nullopt},
        {"http://127.0.0.1./", Reason::loopbackHost()},
        {"http://+10.0.0.1/", Reason::privateNetwork()},
        {"http://1.2.3.256/", std::nullopt},
        {"http://172.15.0.1/", std::nullopt},
        {"http://172.32.0.1/", std::nullopt},
        {"http://172.16.0.1/", Reason::privateNetwork()},
        {"http://172.31.255.255/", Reason::privateNetwork()},
        {"http://192.168.1.1/", Reason::privateNetwork()},
        {"http://169.254.169.254/latest/meta-data", Reason::linkLocal()},
        {"http://0.0.0.0/", std::nullopt},
        {"http://100.64.0.1/", std::nullopt},
        {"http://255.255.255.255/", std::nullopt},
        // The URL parser writes these in their canonical dotted form first, as the
        // C library's address parser reads them.
        {"http://127.1/", Reason::loopbackHost()},
        {"http://2130706433/", Reason::loopbackHost()},
        {"http://0x7f.0.0.1/", Reason::loopbackHost()},
        {"http://010.0.0.1/", std::nullopt},  // octal: 8.0.0.1
        {"http://[FE80::1]/", Reason::linkLocal()},
        {"http://[fec0::1]/", Reason::linkLocal()},
        {"http://[fd00::1]/", Reason::privateNetwork()},
        {"http://[fc00::1]/", Reason::privateNetwork()},
        {"http://[fd::1]/", std::nullopt},
        {"http://[fe90::1]/", std::nullopt},
        {"http://[::ffff:127.0.0.1]/", std::nullopt},
        {"http://[0:0:0:0:0:0:0:1]/", Reason::loopbackHost()},  // the parser shortens it to ::1
        {"http://fd0a.example/", std::nullopt},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        const auto result = URLPolicy::allow(url);
        if (c.reason) {
            // Asserted rather than expected, because std::get on the other alternative would
            // throw.
            ASSERT_TRUE(std::holds_alternative<Reason>(result));
            EXPECT_EQ(std::get<Reason>(result), *c.reason);
        } else {
            // The streamed text is evaluated only when the assertion fails, which is when the
            // result holds a Reason that can be read.
            ASSERT_TRUE(std::holds_alternative<QUrl>(result)) << std::get<Reason>(result).description().toStdString();
            // An allowed URL comes back unchanged. Both sides have been through the parser, so
            // this does not compare with the spelling in the table.
            EXPECT_EQ(std::get<QUrl>(result), url);
        }
    }
}

TEST(URLPolicyTest, DescriptionsAreTheRefusalTexts) {
    EXPECT_EQ(Reason::invalidScheme("file").description(), "scheme 'file' not allowed (only http/https)");
    // The quotes stay even when the URL has no scheme.
    EXPECT_EQ(Reason::invalidScheme("").description(), "scheme '' not allowed (only http/https)");
    EXPECT_EQ(Reason::missingHost().description(), "URL has no host");
    EXPECT_EQ(Reason::loopbackHost().description(), "loopback addresses are not allowed");
    EXPECT_EQ(Reason::privateNetwork().description(), "private network addresses are not allowed");
    EXPECT_EQ(Reason::linkLocal().description(), "link-local addresses are not allowed");
    EXPECT_EQ(Reason::multicast().description(), "multicast addresses are not allowed");
    EXPECT_EQ(Reason::broadcast().description(), "broadcast addresses are not allowed");
    EXPECT_EQ(Reason::thisMachine().description(), "addresses of this machine are not allowed");
    // Equality takes in the scheme a reason carries, so the invalidScheme rows of the table above
    // check the scheme as well as the kind of refusal.
    EXPECT_NE(Reason::invalidScheme("a"), Reason::invalidScheme("b"));
}

// Every address a connection may be asked to go to, in each form that reaches it. The
// machine here owns 203.0.113.7/24 and 2001:db8::7.
TEST(URLPolicyTest, JudgesConnectionAddressesInEveryForm) {
    // Filled by hand, so the verdicts do not depend on the machine that runs the test.
    LocalAddresses local;
    local.own = {QHostAddress("127.0.0.1"), QHostAddress("203.0.113.7"), QHostAddress("2001:db8::7")};
    local.broadcasts = {QHostAddress("203.0.113.255")};
    struct Case {
        const char* address;
        std::optional<Reason> reason;
        bool permitLoopback = false;
    };
    const auto loopback = Reason::loopbackHost();
    const auto priv = Reason::privateNetwork();
    const auto link = Reason::linkLocal();
    const auto multicast = Reason::multicast();
    const auto broadcast = Reason::broadcast();
    const auto mine = Reason::thisMachine();
    // Most of the IPv6 forms carry an IPv4 address, and the verdict follows the carried one. In
    // 6to4 it is the two groups after 2002: c0a8:101 is 192.168.1.1. In the local-use NAT64 rows
    // the ninth byte is skipped, so a00:0:100 after a /48 reads as 0a.00, a zero byte passed over,
    // then 00.01, giving 10.0.0.1. A Teredo client has each bit inverted: f5ff:fffe becomes
    // 0a00:0001, again 10.0.0.1. Either the Teredo server or the client is enough for a refusal.
    const std::vector<Case> cases{
        // IPv4
        {"93.184.216.34", std::nullopt},
        {"203.0.113.8", std::nullopt},
        {"127.0.0.1", loopback},
        {"127.0.0.1", std::nullopt, true},
        {"0.0.0.0", loopback},
        {"10.1.2.3", priv},
        {"100.64.0.1", priv},
        {"169.254.169.254", link},
        {"224.0.0.1", multicast},
        {"239.255.255.250", multicast},
        {"255.255.255.255", broadcast},
        {"203.0.113.255", broadcast},
        {"203.0.113.7", mine},
        // IPv6 of its own
        {"2606:4700::1111", std::nullopt},
        {"::1", loopback},
        {"::1", std::nullopt, true},
        {"::", loopback},
        {"ff02::1", multicast},
        {"ff0e::101", multicast},
        {"fe80::1", link},
        {"fd12::1", priv},
        {"2001:db8::7", mine},
        // IPv4-mapped: never public
        {"::ffff:127.0.0.1", loopback},
        {"::ffff:127.0.0.1", loopback, true},
        {"::ffff:8.8.8.8", priv},
        // IPv4-compatible
        {"::127.0.0.1", loopback},
        {"::10.0.0.1", priv},
        {"::224.0.0.1", multicast},
        {"::203.0.113.7", mine},
        {"::8.8.8.8", std::nullopt},
        // IPv4-translated
        {"::ffff:0:127.0.0.1", loopback},
        {"::ffff:0:192.168.1.1", priv},
        {"::ffff:0:8.8.8.8", std::nullopt},
        // NAT64, well-known prefix
        {"64:ff9b::127.0.0.1", loopback},
        {"64:ff9b::10.0.0.1", priv},
        {"64:ff9b::169.254.169.254", link},
        {"64:ff9b::255.255.255.255", broadcast},
        {"64:ff9b::203.0.113.7", mine},
        {"64:ff9b::8.8.8.8", std::nullopt},
        // NAT64, local-use prefix, with the address where a /48, /56, /64 or /96 prefix puts it
        {"64:ff9b:1:a00:0:100::", priv},               // 10.0.0.1 after /48
        {"64:ff9b:1:c0:a8:101::", priv},               // 192.168.1.1 after /56
        {"64:ff9b:1:0:7f:0:100:0", loopback},          // 127.0.0.1 after /64
        {"64:ff9b:1::a9fe:a9fe", link},                // 169.254.169.254 after /96
        {"64:ff9b:1:808:8:800::", std::nullopt},       // 8.8.8.8 after /48
        {"64:ff9b:1:0:8:804:400:0", std::nullopt},     // 8.8.4.4 after /64
        {"64:ff9b:1::808:808", std::nullopt},          // 8.8.8.8 after /96
        // 6to4
        {"2002:7f00:1::1", loopback},
        {"2002:c0a8:101::1", priv},
        {"2002:cb00:7107::1", mine},
        {"2002:5db8:d822::1", std::nullopt},
        // Teredo: the server after the prefix, the client inverted at the end
        {"2001:0:4136:e378::3fff:fdd2", std::nullopt},  // server 65.54.227.120, client 192.0.2.45
        {"2001:0:7f00:1::3fff:fdd2", loopback},         // server 127.0.0.1
        {"2001:0:4136:e378::f5ff:fffe", priv},          // client 10.0.0.1
        {"2001:0:4136:e378::34ff:8ef8", mine},          // client 203.0.113.7
    };
    for (const Case& c : cases) {
        // The suffix tells apart rows that repeat an address with a different permission.
        SCOPED_TRACE(std::string(c.address) + (c.permitLoopback ? " (loopback permitted)" : ""));
        const QHostAddress address(QString::fromLatin1(c.address));
        // A mistyped row would parse to a null address and test something else, so it stops here.
        ASSERT_FALSE(address.isNull());
        EXPECT_EQ(URLPolicy::addressRefusal(address, local, c.permitLoopback), c.reason);
    }
}

// A name that resolves to one of this machine's own addresses, as the system lists
// them, is refused before any connection.
TEST(URLPolicyTest, NamesOfThisMachineAreRefused) {
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    // With no addresses the loop below would pass without checking anything.
    ASSERT_FALSE(own.isEmpty());
    for (const QHostAddress& address : own) {
        SCOPED_TRACE(address.toString().toStdString());
        // The resolver answers from this one-row table, so each address is tried alone and a
        // refusal can be traced to it.
        const FetchGuard guard = FetchGuard().withResolver(test::tableResolver({{"here.test", {address}}}));
        // The task is awaited inside the lambda, so a refusal is caught whether the call raises it
        // or the running task does. Only the error type is checked, since the reason varies with
        // the address: loopback, private or own.
        thrownBy<URLRefusedError>([&] { awaitTask(guard.admittedAddresses("here.test", 443)); });
    }
}

}  // namespace
}  // namespace qn
