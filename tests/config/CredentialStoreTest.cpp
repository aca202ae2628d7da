/*
 * Checks how Config stores API keys and S3 settings: one keychain item per value, a cache inside
 * the process in front of them, and old TOML files that are imported and then moved aside. Tests
 * use random service names and temporary directories, so what they share is the cache and the
 * clock source, both set up again in SetUp. To tell a cached answer from a stored one, a test
 * either clears the cache between two loads or writes to QNKeychain directly, behind the cache's
 * back. Dates in the names of moved files come from the fixed clock.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <sys/stat.h>
#include <thread>

#include "config/Config.h"
#include "config/ConfigTestSupport.h"
#include "config/QNKeychain.h"
#include "core/Clock.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

using test::uniqueService;

// The keychain accounts behind the ten Creds fields, in the order in which fullCreds() fills them.
const char* const kAccounts[10] = {"anthropic", "deepgram",        "youtube",        "grok",    "openai",
                                   "google",    "openrouter", "custom_base_url", "custom_api_key", "hf_token"};

// Gives the permission bits, or 0 when the file cannot be examined, so a missing file fails a
// comparison with 0600 instead of passing unnoticed.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Filled by position, so the order must follow the fields of Creds; a field added in the middle
// would shift the values after it. The base URL is the one value without the tag and is the same
// in every set.
Creds fullCreds(const QString& tag) {
    return Creds{tag + "-ant", tag + "-dg",  tag + "-yt",          tag + "-grok", tag + "-oai",
                 tag + "-goo", tag + "-or",  "http://127.0.0.1:9", tag + "-cust", tag + "-hf"};
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to stay first. On failure it returns from SetUp, and GoogleTest then skips the test
        // body, so nothing reaches a real keychain.
        QN_REQUIRE_TEST_KEYRING();
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path();
        // The cache belongs to the process and outlives a test, so each one starts by emptying it.
        Config::clearCredentialCaches();
        // 00:30 on 6 March at UTC+2 is still 5 March in UTC.
        Clock::setSource([] { return QDateTime(QDate(2024, 3, 6), QTime(0, 30), QTimeZone(7200)); });
    }
    void TearDown() override { Clock::setSource({}); }

    // Replaces any existing content. The bytes are on disk when it returns, because QFile closes
    // the file in its destructor. A failed ASSERT leaves only this helper, not the calling test.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString& name) { return test::readBack(dir + "/" + name); }
    bool exists(const QString& name) { return QFileInfo::exists(dir + "/" + name); }

    QTemporaryDir tmp;
    QString dir;
    // GoogleTest builds a new fixture object for each test, so each gets a service name of its
    // own.
    const QString service = uniqueService();
};

TEST_F(CredentialStore, SaveThenLoadRoundTripsWithEmptyTextsAsAbsent) {
    // Created before the first save so that it also sees what saving and both loads log.
    test::MessageCapture capture;
    Creds in = fullCreds("a");
    in.youtubeAPIKey = "";           // empty: deleted, loads as absent
    in.googleAPIKey.reset();         // absent: deleted
    in.hfToken = "  spaced\t";       // kept exactly, not trimmed
    Config::saveCreds(in, dir, service);
    Creds expected = in;
    expected.youtubeAPIKey.reset();

    // Both loads must agree. If the save cached its input as given, the YouTube key would load as
    // "" now and as absent once the cache is cleared.
    EXPECT_EQ(Config::loadCreds(dir, service), expected);  // from the cache
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadCreds(dir, service), expected);  // from the keychain
    EXPECT_EQ(QNKeychain::read(service, "youtube"), std::nullopt);
    EXPECT_EQ(QNKeychain::read(service, "custom_base_url"), QString("http://127.0.0.1:9"));
    for (const QString& line : capture.messages()) {
        // Looks for pieces of the saved values in each logged line; the account names are not
        // searched for.
        EXPECT_FALSE(line.contains("a-ant") || line.contains("a-hf") || line.contains("spaced")) << line.toStdString();
    }
}

TEST_F(CredentialStore, SaveReplacesAllTenAccounts) {
    Config::saveCreds(fullCreds("old"), dir, service);
    Creds only;
    only.openrouterAPIKey = "new-or";
    // A save replaces the whole set and does not merge: the nine fields absent here must remove
    // the items of the first save.
    Config::saveCreds(only, dir, service);
    for (const char* account : kAccounts) {
        EXPECT_EQ(QNKeychain::read(service, account),
                  QString(account) == "openrouter" ? std::optional<QString>("new-or") : std::nullopt)
            << account;
    }
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadCreds(dir, service), only);
}

TEST_F(CredentialStore, SavingNothingDeletesEverythingAndCachesEmpty) {
    Config::saveCreds(fullCreds("x"), dir, service);
    // Two fields hold empty text and eight are absent; a save treats both as deletion.
    Creds blanks;
    blanks.anthropicAPIKey = "";
    blanks.hfToken = "";
    Config::saveCreds(blanks, dir, service);
    for (const char* account : kAccounts) EXPECT_EQ(QNKeychain::read(service, account), std::nullopt) << account;
    // Written past Config, so the load below can only return nothing if the empty result itself
    // was cached. An empty set counts as an answer, not as a cache miss.
    QNKeychain::write(service, "anthropic", "written-behind-the-cache");
    EXPECT_EQ(Config::loadCreds(dir, service), Creds::empty());
}

TEST_F(CredentialStore, CacheAnswersUntilCleared) {
    QNKeychain::write(service, "grok", "first");
    // A second service shows that the cache is kept per service: clearing one must leave the
    // other's old answer in place.
    const QString other = uniqueService();
    QNKeychain::write(other, "grok", "other-first");
    EXPECT_EQ(Config::loadCreds(dir, service).grokAPIKey, QString("first"));
    EXPECT_EQ(Config::loadCreds(dir, other).grokAPIKey, QString("other-first"));

    QNKeychain::write(service, "grok", "second");
    QNKeychain::write(other, "grok", "other-second");
    // The keychain already holds "second", but direct writes do not touch the cache.
    EXPECT_EQ(Config::loadCreds(dir, service).grokAPIKey, QString("first"));

    Config::clearCredentialCache(service);
    EXPECT_EQ(Config::loadCreds(dir, service).grokAPIKey, QString("second"));
    // Still the old value, although "other-second" is stored: only the first service was cleared.
    EXPECT_EQ(Config::loadCreds(dir, other).grokAPIKey, QString("other-first"));
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadCreds(dir, other).grokAPIKey, QString("other-second"));
}

TEST_F(CredentialStore, AnEmptyStoredItemLoadsAsEmptyText) {
    // Saving through Config would delete an empty value, so an empty item can only be set up by a
    // direct write. It loads as present but empty, unlike an account with no item.
    QNKeychain::write(service, "openai", "");
    const Creds c = Config::loadCreds(dir, service);
    EXPECT_EQ(c.openaiAPIKey, QString(""));
    EXPECT_EQ(c.anthropicAPIKey, std::nullopt);
}

TEST_F(CredentialStore, ManyThreadsLoadTheSameCredentials) {
    Config::saveCreds(fullCreds("t"), dir, service);
    // Makes the threads start on an empty cache, so their first loads compete to fill it.
    Config::clearCredentialCaches();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                if (Config::loadCreds(dir, service) != fullCreds("t")) ++wrong;
                // Each thread clears the cache once, after its eleventh load, so entries vanish
                // while the others are reading. Of the 160 loads none may return a partial or
                // empty set.
                if (j == 10) Config::clearCredentialCache(service);
            }
        });
    }
    // All threads must have ended before the count is read and before the locals they capture by
    // reference go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- The legacy "creds.toml" ----

struct CredsImportCase {
    const char* name;
    QByteArray file;                // contents of creds.toml
    bool anthropicStored = false;   // an "anthropic" item exists beforehand
    bool migratedNameTaken = false;  // "creds.toml.migrated-20240305" exists beforehand
    Creds expected;                 // what the load returns
    bool fileStays;                 // "creds.toml" keeps its name
};

TEST_F(CredentialStore, ImportsLegacyCredsFileOnce) {
    // What decides the file's fate is whether it parses: a readable file is moved aside even if it
    // yields nothing, an unreadable one stays. In the case with values that are not strings,
    // youtube_api_key comes after the [grok_api_key] header and so belongs to that table; it is no
    // top-level key and nothing is imported.
    const CredsImportCase cases[] = {
        {"only grok", "grok_api_key = \"g-legacy\"\n", false, false, Creds{.grokAPIKey = "g-legacy"}, false},
        {"the four keys; other keys are not read",
         "anthropic_api_key = \"a\"\ndeepgram_api_key = \"d\"\nyoutube_api_key = \"y\"\ngrok_api_key = \"g\"\n"
         "openai_api_key = \"o\"\nhf_token = \"h\"\n",
         false, false, Creds{.anthropicAPIKey = "a", .deepgramAPIKey = "d", .youtubeAPIKey = "y", .grokAPIKey = "g"},
         false},
        {"an empty string is imported as an empty item", "deepgram_api_key = \"\"\ngrok_api_key = \"g\"\n", false, false,
         Creds{.deepgramAPIKey = "", .grokAPIKey = "g"}, false},
        {"values that are not strings are skipped", "anthropic_api_key = 42\n[grok_api_key]\nx = 1\nyoutube_api_key = \"y\"\n",
         false, false, Creds{}, false},
        {"nothing usable still moves the file aside", "# empty\n", false, false, Creds{}, false},
        {"malformed TOML: nothing imported, file stays", "anthropic_api_key = \"unterminated\n", false, false, Creds{},
         true},
        {"not UTF-8: nothing imported, file stays", "grok_api_key = \"\xff\xfe\"\n", false, false, Creds{}, true},
        {"an anthropic item exists: no import", "grok_api_key = \"g\"\n", true, false,
         Creds{.anthropicAPIKey = "stored"}, true},
        {"the migrated name is taken: imported, file keeps its name", "grok_api_key = \"g2\"\n", false, true,
         Creds{.grokAPIKey = "g2"}, true},
    };
    for (const CredsImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A service and directory for each case: an import fills the keychain and the cache, which
        // would keep the next case from importing.
        const QString svc = uniqueService();
        QTemporaryDir caseDir;
        // writeFile, readFile and exists work on this member, so it has to be switched before they
        // are used.
        dir = caseDir.path();
        writeFile("creds.toml", c.file);
        ::chmod(QFile::encodeName(dir + "/creds.toml").constData(), 0644);  // as an old version left it
        // Both preparations must precede the load, because the load itself runs the import.
        if (c.anthropicStored) QNKeychain::write(svc, "anthropic", "stored");
        if (c.migratedNameTaken) writeFile("creds.toml.migrated-20240305", "older");

        EXPECT_EQ(Config::loadCreds(dir, svc), c.expected);
        EXPECT_EQ(exists("creds.toml"), c.fileStays);
        if (c.migratedNameTaken) {
            // The earlier file is not overwritten. The keys still reach the keychain, and only the
            // renaming is given up.
            EXPECT_EQ(readFile("creds.toml.migrated-20240305"), QByteArray("older"));
        } else if (!c.fileStays) {
            EXPECT_EQ(readFile("creds.toml.migrated-20240305"), c.file);
            // The file was set to 0644 above, so 0600 can only come from the import tightening it.
            EXPECT_EQ(modeOf(dir + "/creds.toml.migrated-20240305"), 0600u) << "the moved-aside file holds plaintext keys";
        } else {
            EXPECT_FALSE(exists("creds.toml.migrated-20240305"));
        }
        // The result is cached: the file is not read again in this process.
        writeFile("creds.toml", "grok_api_key = \"must-not-be-read\"\n");
        // If the file were read again, the Grok key would now be "must-not-be-read". This also
        // holds where nothing was imported, since that result is cached too.
        EXPECT_EQ(Config::loadCreds(dir, svc), c.expected);
    }
}

TEST_F(CredentialStore, LegacyCredsImportRunsOnlyWhileTheFourAccountsAreEmpty) {
    writeFile("creds.toml", "grok_api_key = \"g1\"\n");
    // This load writes "grok" to the keychain and moves the file aside, which frees the name for
    // the second file below.
    EXPECT_EQ(Config::loadCreds(dir, service).grokAPIKey, QString("g1"));
    // A new legacy file later: the keychain already holds "grok", so nothing is imported
    // even after the cache is emptied.
    writeFile("creds.toml", "grok_api_key = \"g2\"\nanthropic_api_key = \"a2\"\n");
    Config::clearCredentialCaches();
    const Creds c = Config::loadCreds(dir, service);
    EXPECT_EQ(c.grokAPIKey, QString("g1"));
    // One filled account blocks the whole import: "a2" is not taken although the anthropic account
    // is empty.
    EXPECT_EQ(c.anthropicAPIKey, std::nullopt);
    EXPECT_TRUE(exists("creds.toml"));
    // A successful save deletes the leftover legacy file.
    Config::saveCreds(c, dir, service);
    EXPECT_FALSE(exists("creds.toml"));
}

TEST_F(CredentialStore, MalformedLegacyFileIsRetriedAfterItIsFixed) {
    writeFile("creds.toml", "= broken");
    // The failed import is cached as an empty set, so a repaired file goes unnoticed until the
    // cache is cleared.
    EXPECT_EQ(Config::loadCreds(dir, service), Creds::empty());
    writeFile("creds.toml", "youtube_api_key = \"y\"\n");
    EXPECT_EQ(Config::loadCreds(dir, service), Creds::empty());  // cached
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadCreds(dir, service).youtubeAPIKey, QString("y"));
    // The import has now succeeded, so the file was moved aside.
    EXPECT_FALSE(exists("creds.toml"));
}

// ---- S3 settings ----

S3Config sampleS3() {
    // Filled by position: bucket, region, key id, secret, prefix, endpoint, path style, HTTPS.
    // Both flags are the opposite of what a load assumes for missing items, so a flag that was not
    // stored would show.
    return S3Config{"bucket-1", "eu-west-3", "AKIDEXAMPLE", "s3-secret/+=", "backups/", "http://127.0.0.1:9000",
                    true, false};
}

TEST_F(CredentialStore, S3SaveWritesTheDocumentedItemsAndLoadsBack) {
    const S3Config in = sampleS3();
    Config::saveS3Config(in, dir, service);
    // The flags are stored as the texts "true" and "false".
    const std::pair<const char*, const char*> items[] = {
        {"s3_bucket", "bucket-1"},          {"s3_region", "eu-west-3"},     {"s3_access_key_id", "AKIDEXAMPLE"},
        {"s3_secret_access_key", "s3-secret/+="}, {"s3_prefix", "backups/"}, {"s3_endpoint", "http://127.0.0.1:9000"},
        {"s3_use_path_style", "true"},      {"s3_use_https", "false"},
    };
    for (const auto& [account, value] : items) EXPECT_EQ(QNKeychain::read(service, account), QString(value)) << account;
    EXPECT_EQ(Config::loadS3Config(dir, service), in);
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadS3Config(dir, service), in);

    // Empty prefix and endpoint delete their items; empty required texts are still stored.
    S3Config blank{"", "r", "k", "s", "", QString(""), false, true};
    Config::saveS3Config(blank, dir, service);
    EXPECT_EQ(QNKeychain::read(service, "s3_prefix"), std::nullopt);
    EXPECT_EQ(QNKeychain::read(service, "s3_endpoint"), std::nullopt);
    EXPECT_EQ(QNKeychain::read(service, "s3_bucket"), QString(""));
    S3Config expected = blank;
    // Only the endpoint differs from what was saved. It is optional and "" must come back as none,
    // while the prefix is plain text and a missing item loads as "".
    expected.endpoint.reset();
    EXPECT_EQ(Config::loadS3Config(dir, service), expected);  // the cache agrees with the keychain
    Config::clearCredentialCaches();
    EXPECT_EQ(Config::loadS3Config(dir, service), expected);
}

TEST_F(CredentialStore, S3LoadReadsStoredTexts) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> items;  // beyond the four required ones
        bool usePathStyle, useHTTPS;
        std::optional<QString> endpoint;
        QString prefix;
    };
    // Without an item path style is off and HTTPS is on. With an item, any text other than exactly
    // "true" means off, so "True" for s3_use_https turns HTTPS off, the reverse of its default.
    const Case cases[] = {
        {"nothing optional stored", {}, false, true, std::nullopt, ""},
        {"flags need exactly \"true\"", {{"s3_use_path_style", "TRUE"}, {"s3_use_https", "True"}}, false, false,
         std::nullopt, ""},
        {"flags set", {{"s3_use_path_style", "true"}, {"s3_use_https", "true"}}, true, true, std::nullopt, ""},
        {"empty endpoint is none", {{"s3_endpoint", ""}, {"s3_prefix", "p/"}}, false, true, std::nullopt, "p/"},
        {"endpoint kept", {{"s3_endpoint", "https://s3.local"}}, false, true, QString("https://s3.local"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString svc = uniqueService();
        QNKeychain::write(svc, "s3_bucket", "b");
        QNKeychain::write(svc, "s3_region", "r");
        QNKeychain::write(svc, "s3_access_key_id", "k");
        QNKeychain::write(svc, "s3_secret_access_key", "s");
        for (const auto& [account, value] : c.items) QNKeychain::write(svc, account, value);
        const std::optional<S3Config> got = Config::loadS3Config(dir, svc);
        // Has to be an ASSERT, because the next line dereferences the value.
        ASSERT_TRUE(got.has_value());
        // The extra parentheses keep the macro from splitting the braces at their commas.
        EXPECT_EQ(*got, (S3Config{"b", "r", "k", "s", c.prefix, c.endpoint, c.usePathStyle, c.useHTTPS}));
    }
}

TEST_F(CredentialStore, IncompleteS3SettingsAreNoneAndNotCached) {
    for (const char* missing : {"s3_bucket", "s3_region", "s3_access_key_id", "s3_secret_access_key"}) {
        SCOPED_TRACE(missing);
        const QString svc = uniqueService();
        for (const char* account : {"s3_bucket", "s3_region", "s3_access_key_id", "s3_secret_access_key"}) {
            // Writes three of the four required items, leaving out a different one each round.
            if (QString(account) != missing) QNKeychain::write(svc, account, "v");
        }
        EXPECT_EQ(Config::loadS3Config(dir, svc), std::nullopt);
        QNKeychain::write(svc, missing, "now");
        // The cache is not cleared between the two loads, so this passes only if "no settings" was
        // not cached. Credentials differ: there an empty result is kept.
        EXPECT_TRUE(Config::loadS3Config(dir, svc).has_value());
    }
}

TEST_F(CredentialStore, ImportsLegacyS3File) {
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<S3Config> expected;
        bool fileStays;
    };
    // A required key must be present and a string, but may be empty: bucket = "" is complete,
    // bucket = 1 is not. An endpoint in the file is not imported, so it stays none and the flags
    // take their defaults, path style off and HTTPS on.
    const Case cases[] = {
        {"complete with prefix",
         "bucket = \"b\"\nregion = \"r\"\naccess_key_id = \"k\"\nsecret_access_key = \"s\"\nprefix = \"p/\"\n"
         "endpoint = \"ignored\"\n",
         S3Config{"b", "r", "k", "s", "p/", std::nullopt, false, true}, false},
        {"complete, empty prefix", "bucket = \"\"\nregion = \"r\"\naccess_key_id = \"k\"\nsecret_access_key = \"s\"\nprefix = \"\"\n",
         S3Config{"", "r", "k", "s", "", std::nullopt, false, true}, false},
        {"region missing: nothing written", "bucket = \"b\"\naccess_key_id = \"k\"\nsecret_access_key = \"s\"\n",
         std::nullopt, true},
        {"bucket not a string", "bucket = 1\nregion = \"r\"\naccess_key_id = \"k\"\nsecret_access_key = \"s\"\n",
         std::nullopt, true},
        {"malformed", "bucket = \n", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString svc = uniqueService();
        QTemporaryDir caseDir;
        dir = caseDir.path();
        writeFile("s3.toml", c.file);
        EXPECT_EQ(Config::loadS3Config(dir, svc), c.expected);
        EXPECT_EQ(exists("s3.toml"), c.fileStays);
        // Exactly one of the two names exists afterwards: the file is either moved or left alone.
        EXPECT_EQ(exists("s3.toml.migrated-20240305"), !c.fileStays);
        if (!c.expected) {
            // The file without a region does hold a valid bucket. Writing items before all four
            // are known to be there would leave that bucket behind.
            EXPECT_EQ(QNKeychain::read(svc, "s3_bucket"), std::nullopt);
        }
    }
}

TEST_F(CredentialStore, S3SaveDeletesTheLegacyFileAndCachesTheSettings) {
    // Incomplete on purpose: the save removes the file whether or not it could have been imported.
    writeFile("s3.toml", "bucket = \"legacy\"\n");
    Config::saveS3Config(sampleS3(), dir, service);
    EXPECT_FALSE(exists("s3.toml"));
    // Changes the stored bucket only, so the load below shows that the save itself filled the
    // cache.
    QNKeychain::write(service, "s3_bucket", "behind-the-cache");
    EXPECT_EQ(Config::loadS3Config(dir, service), sampleS3());
}

}  // namespace
}  // namespace qn
