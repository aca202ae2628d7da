#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <qt6keychain/keychain.h>

#include "config/ConfigTestSupport.h"
#include "config/KeychainThread.h"
#include "config/QNKeychain.h"

namespace qn {
namespace {

using test::uniqueService;

class Keychain : public ::testing::Test {
protected:
    void SetUp() override { QN_REQUIRE_TEST_KEYRING(); }
    const QString service = uniqueService();
};

TEST_F(Keychain, WritesReadsOverwritesAndDeletes) {
    EXPECT_EQ(QNKeychain::read(service, "anthropic"), std::nullopt);
    QNKeychain::write(service, "anthropic", "sk-ant-first");
    EXPECT_EQ(QNKeychain::read(service, "anthropic"), QString("sk-ant-first"));
    QNKeychain::write(service, "anthropic", "sk-ant-second");
    EXPECT_EQ(QNKeychain::read(service, "anthropic"), QString("sk-ant-second"));
    QNKeychain::deleteItem(service, "anthropic");
    EXPECT_EQ(QNKeychain::read(service, "anthropic"), std::nullopt);
    // Deleting what is not there is not an error.
    EXPECT_NO_THROW(QNKeychain::deleteItem(service, "anthropic"));
    EXPECT_NO_THROW(QNKeychain::deleteItem(service, "never_written"));
}

TEST_F(Keychain, KeepsTextsExactly) {
    const QString texts[] = {
        "",  // an empty item is not a missing one
        "  spaced key \t",
        QString::fromUtf8("Schlüssel → 鍵 😀"),
        QString("line1\nline2"),
        QString(4096, 'k'),
    };
    for (const QString& text : texts) {
        QNKeychain::write(service, "value", text);
        const std::optional<QString> back = QNKeychain::read(service, "value");
        ASSERT_TRUE(back.has_value()) << text.size();
        EXPECT_EQ(*back, text);
    }
}

TEST_F(Keychain, ServicesAndAccountsAreSeparateItems) {
    const QString other = uniqueService();
    QNKeychain::write(service, "openai", "a");
    QNKeychain::write(service, "grok", "b");
    QNKeychain::write(other, "openai", "c");
    EXPECT_EQ(QNKeychain::read(service, "openai"), QString("a"));
    EXPECT_EQ(QNKeychain::read(service, "grok"), QString("b"));
    EXPECT_EQ(QNKeychain::read(other, "openai"), QString("c"));
    QNKeychain::deleteItem(service, "openai");
    EXPECT_EQ(QNKeychain::read(other, "openai"), QString("c"));
}

TEST_F(Keychain, DeleteAllClearsTheServiceOnly) {
    const QString other = uniqueService();
    QNKeychain::write(service, "anthropic", "a");
    QNKeychain::write(service, "hf_token", "b");
    QNKeychain::write(service, "s3_bucket", "c");
    QNKeychain::write(other, "anthropic", "d");
    QNKeychain::deleteAll(service);
    for (const char* account : {"anthropic", "hf_token", "s3_bucket"}) {
        EXPECT_EQ(QNKeychain::read(service, account), std::nullopt) << account;
    }
    EXPECT_EQ(QNKeychain::read(other, "anthropic"), QString("d"));
    EXPECT_NO_THROW(QNKeychain::deleteAll(uniqueService()));  // nothing there
}

TEST_F(Keychain, BytesThatAreNotUtf8ReadAsAbsent) {
    // Another program may have stored raw bytes under our names.
    const QByteArray invalid("\xff\xfe\x80 not text", 12);
    const auto r = config_detail::KeychainThread::run(
        [this, invalid]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey("raw");
            job->setBinaryData(invalid);
            return job;
        },
        QNKeychain::timeout());
    ASSERT_EQ(r.status, QKeychain::NoError) << r.errorString.toStdString();
    EXPECT_EQ(QNKeychain::read(service, "raw"), std::nullopt);
}

TEST_F(Keychain, ReadManyAnswersEveryAccountAsReadDoes) {
    const QString other = uniqueService();
    QNKeychain::write(service, "anthropic", "sk-ant");
    QNKeychain::write(service, "openai", "");
    QNKeychain::write(service, "hf_token", QString::fromUtf8("hf→鍵"));
    QNKeychain::write(other, "grok", "someone else's");
    const auto r = config_detail::KeychainThread::run(
        [this]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey("raw");
            job->setBinaryData(QByteArray("\xff\xfe not text", 11));
            return job;
        },
        QNKeychain::timeout());
    ASSERT_EQ(r.status, QKeychain::NoError) << r.errorString.toStdString();

    const QStringList accounts{"grok", "anthropic", "openai", "raw", "never_written", "hf_token"};
    const QMap<QString, std::optional<QString>> expected{
        {"anthropic", QString("sk-ant")},
        {"openai", QString("")},
        {"hf_token", QString::fromUtf8("hf→鍵")},
        {"grok", std::nullopt},  // only under the other service
        {"raw", std::nullopt},
        {"never_written", std::nullopt},
    };
    const QMap<QString, std::optional<QString>> values = QNKeychain::readMany(service, accounts);
    EXPECT_EQ(values, expected);
    for (const QString& account : accounts) {
        EXPECT_EQ(QNKeychain::read(service, account), values.value(account)) << account.toStdString();
    }
    EXPECT_EQ(QNKeychain::readMany(service, {}), (QMap<QString, std::optional<QString>>{}));
}

TEST_F(Keychain, CallsFromManyThreadsAreSerialised) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            try {
                const QString account = QStringLiteral("acct%1").arg(t);
                for (int i = 0; i < 5; ++i) {
                    const QString value = QStringLiteral("v%1-%2").arg(t).arg(i);
                    QNKeychain::write(service, account, value);
                    if (QNKeychain::read(service, account) != value) ++failures;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// A question for the keychain thread is answered there; one that outlasts the wait
// leaves the caller with nothing, and its late answer goes nowhere.
TEST(KeychainThreadAsk, AnswersOnTheKeychainThreadOrNothingWhenTheWaitRunsOut) {
    using config_detail::KeychainThread;
    EXPECT_EQ(KeychainThread::ask([] { return KeychainThread::isCurrentThread(); }, std::chrono::seconds(30)),
              std::optional<bool>(true));
    EXPECT_EQ(KeychainThread::ask([] { return false; }, std::chrono::seconds(30)), std::optional<bool>(false));

    std::mutex m;
    std::condition_variable cv;
    bool released = false, finished = false;
    const std::optional<bool> late = KeychainThread::ask(
        [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return released; });
            finished = true;
            cv.notify_all();
            return true;
        },
        std::chrono::milliseconds(50));
    EXPECT_EQ(late, std::nullopt);
    std::unique_lock lock(m);
    released = true;
    cv.notify_all();
    cv.wait(lock, [&] { return finished; });
}

TEST(KeychainError, ComparesByStatusAndCarriesItsMessage) {
    const QNKeychain::Error a(7, "x"), b(7, "y"), c(4, "x");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(a.osStatus(), 7);
    EXPECT_EQ(a.message(), QString("x"));
    EXPECT_STREQ(a.what(), "x");
}

}  // namespace
}  // namespace qn
