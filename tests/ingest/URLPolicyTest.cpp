#include <gtest/gtest.h>

#include <QUrl>

#include "ingest/URLPolicy.h"

namespace qn {
namespace {

using Reason = URLPolicy::Reason;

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
            ASSERT_TRUE(std::holds_alternative<Reason>(result));
            EXPECT_EQ(std::get<Reason>(result), *c.reason);
        } else {
            ASSERT_TRUE(std::holds_alternative<QUrl>(result)) << std::get<Reason>(result).description().toStdString();
            EXPECT_EQ(std::get<QUrl>(result), url);
        }
    }
}

TEST(URLPolicyTest, DescriptionsAreTheRefusalTexts) {
    EXPECT_EQ(Reason::invalidScheme("file").description(), "scheme 'file' not allowed (only http/https)");
    EXPECT_EQ(Reason::invalidScheme("").description(), "scheme '' not allowed (only http/https)");
    EXPECT_EQ(Reason::missingHost().description(), "URL has no host");
    EXPECT_EQ(Reason::loopbackHost().description(), "loopback addresses are not allowed");
    EXPECT_EQ(Reason::privateNetwork().description(), "private network addresses are not allowed");
    EXPECT_EQ(Reason::linkLocal().description(), "link-local addresses are not allowed");
    EXPECT_NE(Reason::invalidScheme("a"), Reason::invalidScheme("b"));
}

}  // namespace
}  // namespace qn
