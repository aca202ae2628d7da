/*
 * Checks the plain rules behind the settings screens, without opening a window: custom endpoint
 * addresses and test status, the model picker, the transcription choice and the backup form. Most
 * tests feed typed or stored text to a rule and compare the result with the exact wording shown to
 * the user, so changing a text means changing it here as well. The rules build on each other in
 * places: picker entries are grouped, then filtered, then completed with the current value, and a
 * backup endpoint is read before it is noted, validated and stored. Only the model table tests
 * touch stored settings, and they clear them before and after.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QSettings>

#include "agent/providers/AllowedModels.h"
#include "ui/settings/BackupRules.h"
#include "ui/settings/CustomEndpointRules.h"
#include "ui/settings/ModelTable.h"
#include "ui/settings/TranscriptionChoice.h"

namespace qn::ui {
namespace {

using Rules = CustomEndpointRules;

struct BaseURLCase {
    const char* typed;
    const char* normalized;
};

TEST(CustomEndpointRules, BaseURLsGetASchemeThatKeepsKeysOffPlainTextToPublicHosts) {
    const BaseURLCase cases[] = {
        // This machine and the local network: plain http, as local servers speak it.
        {"localhost:11434/v1", "http://localhost:11434/v1"},
        {"[::1]:8080", "http://[::1]:8080"},
        {"127.0.0.1:8000/v1/", "http://127.0.0.1:8000/v1"},
        {"192.168.1.50:11434/v1", "http://192.168.1.50:11434/v1"},
        {"10.2.3.4", "http://10.2.3.4"},
        {"172.20.0.9:80", "http://172.20.0.9:80"},
        {"169.254.10.1", "http://169.254.10.1"},
        {"[fe80::1]:80/v1", "http://[fe80::1]:80/v1"},
        {"[fd12::5]:80", "http://[fd12::5]:80"},
        {"gpu-box:8000/v1", "http://gpu-box:8000/v1"},
        {"studio.local:1234/v1", "http://studio.local:1234/v1"},
        // Anything else: https.
        {"api.example.com/v1", "https://api.example.com/v1"},
        {"172.32.0.1:80", "https://172.32.0.1:80"},
        {"8.8.8.8/v1", "https://8.8.8.8/v1"},
        {"user@api.example.com/v1", "https://user@api.example.com/v1"},
        // A scheme in any letter case is kept; one trailing slash goes, a second stays.
        {"HTTP://h/v1/", "HTTP://h/v1"},
        {"http://h//", "http://h/"},
        {"https://api.example.com/v1", "https://api.example.com/v1"},
        // White space and line breaks at both ends go.
        {" \t\n example.org/ \t", "https://example.org"},
        {"   ", ""},
        {"", ""},
    };
    for (const BaseURLCase& c : cases) {
        // The input is printed on failure, since the loop would otherwise not tell which row
        // broke.
        EXPECT_EQ(Rules::normalizedBaseURL(QString::fromUtf8(c.typed)), QString::fromUtf8(c.normalized)) << c.typed;
    }
}

TEST(CustomEndpointRules, OnlyAddressesWithSchemeAndHostParse) {
    // The brackets of an IPv6 host must be understood here: the colons inside belong to the
    // address and only the last one starts the port.
    EXPECT_EQ(Rules::parsedBaseURL(QStringLiteral("http://[::1]:8080"))->port(), 8080);
    EXPECT_EQ(Rules::parsedBaseURL(QStringLiteral("HTTP://h/v1"))->host(), QStringLiteral("h"));
    // In order: nothing at all, a scheme alone, a port without a host, a space inside the host,
    // and a path alone. Each lacks a usable scheme and host, so the result must be empty and
    // callers have to check it before use.
    for (const char* bad : {"", "https://", "http://:80/v1", "http://exa mple.com", "/v1"}) {
        EXPECT_FALSE(Rules::parsedBaseURL(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_TRUE(Rules::parseFailureMessage().startsWith(QStringLiteral("That base URL didn't parse. Try: ")));
}

// The Test button depends on this rule. It trims spaces and tabs but not line breaks, unlike the
// base URL clean-up, which removes both.
TEST(CustomEndpointRules, TestNeedsBothFieldsBeyondSpacesAndTabs) {
    EXPECT_TRUE(Rules::canTest(QStringLiteral("h"), QStringLiteral("m")));
    EXPECT_FALSE(Rules::canTest(QStringLiteral(" \t"), QStringLiteral("m")));
    // U+00A0 and U+3000 are spaces too.
    EXPECT_FALSE(Rules::canTest(QStringLiteral("h"), QStringLiteral("\u00a0\u3000")));
    // Line breaks are not trimmed here.
    EXPECT_TRUE(Rules::canTest(QStringLiteral("\n"), QStringLiteral("m")));
    // The tab in front and the U+2003 space at the end go, while the space between the letters
    // stays.
    EXPECT_EQ(Rules::trimSpacesAndTabs(QStringLiteral("\t a b\u2003")), QStringLiteral("a b"));
}

// The state of a test in this session wins over the stored flag: a failed test shows its reason
// even though verified is true. Without a state the stored flag decides, and only when that is
// false too does canTest choose between the two idle texts.
TEST(CustomEndpointRules, StatusRowFollowsTheTestStateThenTheStoredFlag) {
    using Kind = Rules::StatusRow::Kind;
    const QString model = QStringLiteral("qwen2.5:14b");
    struct Case {
        std::optional<ProviderVerification> state;
        bool verified;
        bool canTest;
        Kind kind;
        QString text;
    } cases[] = {
        {ProviderVerification::verifying(), true, true, Kind::testing, QStringLiteral("Testing\u2026")},
        {ProviderVerification::verified(QStringLiteral("custom")), false, true, Kind::connected,
         QStringLiteral("Connected to qwen2.5:14b.")},
        {ProviderVerification::failed(QStringLiteral("HTTP 401")), true, true, Kind::failed, QStringLiteral("HTTP 401")},
        {std::nullopt, true, false, Kind::savedVerified, QStringLiteral("Saved \u00b7 verified")},
        {std::nullopt, false, true, Kind::idle, QStringLiteral("Not tested yet \u2014 click Test to verify.")},
        {std::nullopt, false, false, Kind::idle, QStringLiteral("Fill in Base URL + Model name to enable Test.")},
    };
    for (const Case& c : cases) {
        const Rules::StatusRow row = Rules::statusRow(c.state, c.verified, c.canTest, model);
        EXPECT_EQ(row.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(row.text, c.text);
    }
    // A long reason is cut at 160 characters, never inside one.
    const QString emoji = QStringLiteral("\U0001F600");
    // Each emoji is one character but two UTF-16 units. 159 letters and one emoji make 160
    // characters in 161 units; cutting at 160 units would leave half an emoji at the end.
    const QString reason = QString(159, QLatin1Char('x')) + emoji + emoji;
    EXPECT_EQ(Rules::statusRow(ProviderVerification::failed(reason), false, true, model).text,
              QString(159, QLatin1Char('x')) + emoji);
}

// A ticket ties a test result to the fields it was started with. A late reply checks its ticket
// and is dropped if it is no longer current.
TEST(EndpointTestTickets, AnEditOrANewerTestMakesEarlierResultsStale) {
    EndpointTestTickets tickets;
    const auto first = tickets.start();
    EXPECT_TRUE(tickets.isCurrent(first));
    const auto second = tickets.start();
    EXPECT_FALSE(tickets.isCurrent(first));
    // An edit makes the running test stale without starting a new one, so for a while no issued
    // ticket is current.
    tickets.fieldsChanged();
    EXPECT_FALSE(tickets.isCurrent(second));
    EXPECT_TRUE(tickets.isCurrent(tickets.start()));
}

// ---- Model table ----

class ModelTableTest : public ::testing::Test {
protected:
    // Entries depend on stored settings, so each test starts from none and, through TearDown,
    // leaves none to the next.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    // Flattens the groups into one list in display order, so a comparison checks order as well as
    // content.
    static QStringList ids(const QList<ModelTable::Group>& groups) {
        QStringList out;
        for (const auto& g : groups) {
            for (const auto& e : g.entries) out << e.qualified;
        }
        return out;
    }
    // The picker's entries for keys of `providers` and the current value.
    static std::pair<QList<ModelTable::Group>, std::optional<QString>> picker(const QStringList& providers,
                                                                             const QString& current,
                                                                             const QString& customModel = {},
                                                                             std::optional<QString> base = {}) {
        // First the fixed and custom groups are built, then entries are dropped by provider key
        // and by the allowed-model list. The extra entry is worked out last, from what is left,
        // because it is needed just when filtering removed the current value or never had it.
        const auto kept = ModelTable::filtered(
            ModelTable::groups(customModel, base), [&](const QString& p) { return providers.contains(p); },
            [](const QString& q) { return modelIsAllowed(q); });
        return {kept, ModelTable::extraEntry(kept, current)};
    }
};

// Filtering must not make the model in use vanish from the picker. Whatever the keys and the
// allowed list leave, the current value is either among the entries or returned as the extra one.
TEST_F(ModelTableTest, EntriesFollowKeysAndTheCurrentValueIsAlwaysThere) {
    EXPECT_EQ(ids(ModelTable::fixedGroups()).size(), 9);

    // Without keys every group goes, and the current model remains as the extra entry alone.
    auto [none, noneExtra] = picker({}, QStringLiteral("anthropic/claude-haiku-4-5-20251001"));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(noneExtra, QStringLiteral("anthropic/claude-haiku-4-5-20251001"));

    auto [openai, openaiExtra] = picker({QStringLiteral("openai")}, QStringLiteral("openai/gpt-4o-mini"));
    ASSERT_EQ(openai.size(), 1);
    EXPECT_EQ(openai[0].title, QStringLiteral("OpenAI"));
    EXPECT_EQ(ids(openai), (QStringList{"openai/gpt-5", "openai/gpt-4o", "openai/gpt-4o-mini"}));
    // The current model is already listed, so no extra entry may repeat it.
    EXPECT_FALSE(openaiExtra);

    // No OpenRouter group: its model is the extra entry.
    auto [router, routerExtra] = picker({QStringLiteral("openrouter")}, QStringLiteral("openrouter/openai/gpt-4o-mini"));
    EXPECT_TRUE(router.isEmpty());
    EXPECT_EQ(routerExtra, QStringLiteral("openrouter/openai/gpt-4o-mini"));

    // An allowed-model list without the current default.
    setAllowedModels({QStringLiteral("anthropic/claude-opus-4-7")});
    // The key is there, but the allowed list leaves a single model and the current one is not it,
    // so it comes back as the extra entry.
    auto [allowed, allowedExtra] = picker({QStringLiteral("anthropic")}, QStringLiteral("anthropic/claude-sonnet-4-6"));
    EXPECT_EQ(ids(allowed), QStringList{"anthropic/claude-opus-4-7"});
    EXPECT_EQ(allowedExtra, QStringLiteral("anthropic/claude-sonnet-4-6"));
}

TEST_F(ModelTableTest, CustomEntryNamesModelAndHost) {
    const auto groups = ModelTable::groups(QStringLiteral("qwen2.5:14b"), QStringLiteral("http://192.168.1.50:11434/v1"));
    // Four fixed groups plus the custom one, which comes last.
    ASSERT_EQ(groups.size(), 5);
    EXPECT_EQ(groups.last().title, QStringLiteral("Custom \u2014 bring your own"));
    EXPECT_EQ(groups.last().entries,
              (QList<ModelTable::Entry>{{QStringLiteral("Custom \u2014 qwen2.5:14b @ 192.168.1.50"),
                                         QStringLiteral("custom/qwen2.5:14b"), QStringLiteral("custom")}}));
    // No base URL, or one without a host: "endpoint".
    EXPECT_EQ(ModelTable::groups(QStringLiteral("m"), std::nullopt).last().entries[0].display,
              QStringLiteral("Custom \u2014 m @ endpoint"));
    // Without a scheme, URL syntax reads "localhost" as the scheme itself and finds no host, so
    // the label falls back to "endpoint". Base URLs are expected here with their scheme already
    // added.
    EXPECT_EQ(ModelTable::groups(QStringLiteral("m"), QStringLiteral("localhost:11434/v1")).last().entries[0].display,
              QStringLiteral("Custom \u2014 m @ endpoint"));
    // An empty model name (not trimmed): no custom group.
    EXPECT_EQ(ModelTable::groups(QString(), QStringLiteral("http://h")).size(), 4);
    // A single space counts as a name, so the custom group appears and the total goes from four to
    // five.
    EXPECT_EQ(ModelTable::groups(QStringLiteral(" "), QStringLiteral("http://h")).size(), 5);
}

// ---- Transcription ----

TEST(TranscriptionChoice, StoredValuesSelectExactly) {
    // Nothing stored means the first option, whose value is "apple".
    EXPECT_EQ(TranscriptionChoice::selectedIndex(std::nullopt), 0);
    EXPECT_EQ(TranscriptionChoice::options()[0].value, QStringLiteral("apple"));
    EXPECT_EQ(TranscriptionChoice::selectedIndex(QStringLiteral("whisper")), 1);
    EXPECT_EQ(TranscriptionChoice::selectedIndex(QStringLiteral("deepgram")), 2);
    // Matching is case-sensitive. An unknown value selects no option rather than the default, so
    // callers must handle an empty result.
    EXPECT_FALSE(TranscriptionChoice::selectedIndex(QStringLiteral("Whisper")));
    EXPECT_EQ(TranscriptionChoice::extraSection(QStringLiteral("Whisper")), TranscriptionChoice::Extra::none);
    EXPECT_EQ(TranscriptionChoice::extraSection(QStringLiteral("deepgram")), TranscriptionChoice::Extra::deepgram);
    EXPECT_EQ(TranscriptionChoice::extraSection(std::nullopt), TranscriptionChoice::Extra::none);

    // The key is not trimmed: two spaces count as configured, while an empty string and a missing
    // key do not.
    EXPECT_TRUE(TranscriptionChoice::deepgramConfigured(Creds{.deepgramAPIKey = QStringLiteral("  ")}));
    EXPECT_FALSE(TranscriptionChoice::deepgramConfigured(Creds{.deepgramAPIKey = QString()}));
    EXPECT_FALSE(TranscriptionChoice::deepgramConfigured(Creds{}));
}

TEST(TranscriptionChoice, WhisperSectionSaysWhereTheModelIsOrWhereToPutOne) {
    // The first argument is the model folder that was found, if any, and the second the folders
    // searched.
    const auto found = TranscriptionChoice::whisperStatus(QStringLiteral("/m/openai_whisper-small"), {"/m"});
    EXPECT_TRUE(found.found);
    EXPECT_TRUE(found.detail.contains(QStringLiteral("/m/openai_whisper-small")));
    const auto missing = TranscriptionChoice::whisperStatus(std::nullopt, {"/data/models", "/usr/share/x"});
    EXPECT_FALSE(missing.found);
    // With no model found, the text names the full folder to create, made from the first searched
    // folder and the model's folder name, and mentions the other place searched as well.
    EXPECT_TRUE(missing.detail.contains(QStringLiteral("/data/models/openai_whisper-small/")));
    EXPECT_TRUE(missing.detail.contains(QStringLiteral("/usr/share/x")));
    EXPECT_FALSE(missing.detail.contains(QStringLiteral("ships inside")));
}

// The line names the engine a Transcribe runs: the one asked for, the other on-device
// one standing in (marked), or why none can.
TEST(TranscriptionChoice, EngineLineNamesTheEngineThatRuns) {
    using E = TranscriberPick::Engine;
    // One row pairs the stored choice with the engine picked for it. The warning is set when the
    // two differ or when no engine can run. Nothing stored counts as asking for the system
    // recogniser, so the first row has no warning.
    struct Case {
        std::optional<QString> stored;
        E engine;
        const char* text;
        bool warning;
    } cases[] = {
        {std::nullopt, E::speech, "Transcribe runs the system speech recogniser (English, on-device).", false},
        {"whisper", E::whisper, "Transcribe runs Whisper (on-device).", false},
        {"whisper", E::speech,
         "Transcribe runs the system speech recogniser (English, on-device): no Whisper model is installed.", true},
        {"apple", E::whisper, "Transcribe runs Whisper (on-device): the system speech recogniser serves English only.",
         true},
        {"apple", E::none,
         "Nothing can transcribe on this computer: no Whisper model is installed, and the system speech recogniser "
         "serves English only.",
         true},
    };
    for (const Case& c : cases) {
        const auto line = TranscriptionChoice::engineLine(c.stored, TranscriberPick{c.engine, QString()});
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.warning, c.warning) << c.text;
    }
    // The second argument tells whether a Whisper model is present. The section shows when Whisper
    // is chosen, or when an on-device choice has no model to fall back on; with Deepgram chosen a
    // missing model does not matter.
    EXPECT_TRUE(TranscriptionChoice::showsWhisperSection(std::nullopt, false)) << "no model: said before a start";
    EXPECT_FALSE(TranscriptionChoice::showsWhisperSection(std::nullopt, true));
    EXPECT_TRUE(TranscriptionChoice::showsWhisperSection(QStringLiteral("whisper"), true));
    EXPECT_FALSE(TranscriptionChoice::showsWhisperSection(QStringLiteral("deepgram"), false));
}

// ---- Backup ----

TEST(BackupRules, SaveNeedsTheFourFieldsAndStoresTextsAsTyped) {
    // The values are bucket, region, access key and secret key, in that order; the remaining
    // fields keep their defaults.
    BackupRules::Form f{QStringLiteral("b"), QStringLiteral("r"), QStringLiteral("k"), QStringLiteral("s")};
    EXPECT_TRUE(BackupRules::canSave(f));
    // Each round empties one field of a fresh copy, so a failure points at that field alone and
    // not at one emptied earlier.
    for (QString BackupRules::Form::*field : {&BackupRules::Form::bucket, &BackupRules::Form::region,
                                               &BackupRules::Form::accessKey, &BackupRules::Form::secretKey}) {
        BackupRules::Form missing = f;
        missing.*field = QString();
        EXPECT_FALSE(BackupRules::canSave(missing));
    }
    f.prefix = QStringLiteral(" notes/ ");
    f.endpoint = QStringLiteral(" \t ");
    S3Config c = BackupRules::config(f);
    EXPECT_EQ(c.prefix, QStringLiteral(" notes/ "));
    // An endpoint of white space becomes no value rather than an empty string, while the prefix
    // above keeps its spaces.
    EXPECT_FALSE(c.endpoint);
    f.endpoint = QStringLiteral("  minio.lan:9000\t");
    c = BackupRules::config(f);
    EXPECT_EQ(c.endpoint, QStringLiteral("minio.lan:9000"));
    // Turning the config back into a form must give the text that was stored, or reopening the tab
    // would show something else.
    EXPECT_EQ(BackupRules::form(c).endpoint, QStringLiteral("minio.lan:9000"));
    EXPECT_EQ(BackupRules::Form{}.region, QStringLiteral("us-east-1"));
    EXPECT_TRUE(BackupRules::Form{}.useHTTPS);
}

// An endpoint typed as a web address is read as host[:port], its scheme choosing HTTPS;
// anything else that is no host[:port] cannot be saved, and the note says how to type it.
TEST(BackupRules, AnEndpointWithASchemeSetsHTTPSAndSaysSo) {
    const struct {
        QString typed, hostPort;
        std::optional<bool> https;
        bool valid;
        QString note;
    } cases[] = {
        {"http://127.0.0.1:9000", "127.0.0.1:9000", false, true,
         "Saved as 127.0.0.1:9000 with \u201cUse HTTPS\u201d off (from http://)."},
        {" HTTPS://s3.example.com/ ", "s3.example.com", true, true,
         "Saved as s3.example.com with \u201cUse HTTPS\u201d on (from https://)."},
        {"minio.lan:9000", "minio.lan:9000", std::nullopt, true, ""},
        {"", "", std::nullopt, true, ""},
        {"ftp://host", "ftp://host", std::nullopt, false, "Type the endpoint as host[:port], for example 127.0.0.1:9000 or s3.example.com."},
        {"http://host/bucket", "host/bucket", false, false, "Type the endpoint as host[:port], for example 127.0.0.1:9000 or s3.example.com."},
        {"http://", "", false, false, "Type the endpoint as host[:port], for example 127.0.0.1:9000 or s3.example.com."},
        {"my host", "my host", std::nullopt, false, "Type the endpoint as host[:port], for example 127.0.0.1:9000 or s3.example.com."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const BackupRules::Endpoint e = BackupRules::readEndpoint(c.typed);
        EXPECT_EQ(e.hostPort, c.hostPort);
        EXPECT_EQ(e.https, c.https);
        EXPECT_EQ(e.valid, c.valid);
        BackupRules::Form f{QStringLiteral("b"), QStringLiteral("r"), QStringLiteral("k"), QStringLiteral("s")};
        f.endpoint = c.typed;
        f.useHTTPS = true;
        EXPECT_EQ(BackupRules::endpointNote(f), c.note);
        EXPECT_EQ(BackupRules::canSave(f), c.valid);
        // The config of a form that cannot be saved is not checked, since the rule promises
        // nothing about it.
        if (!c.valid) continue;
        const S3Config config = BackupRules::config(f);
        // An empty hostPort is stored as no endpoint, so both are compared as an empty string.
        EXPECT_EQ(config.endpoint.value_or(QString()), c.hostPort);
        EXPECT_EQ(config.useHTTPS, c.https.value_or(true));
    }
}

// The outcome text also decides its colour, because isErrorStatus looks at the wording. Changing a
// message here can therefore change whether it is shown as an error.
TEST(BackupRules, OutcomeStatusColourAndLastBackup) {
    // The values are files uploaded, files failed and the first error. Only a count of exactly 1
    // takes the singular "file"; 0 takes the plural.
    EXPECT_EQ(BackupRules::outcome({1, 0, {}}), QStringLiteral("\u2713 1 file uploaded"));
    EXPECT_EQ(BackupRules::outcome({0, 0, {}}), QStringLiteral("\u2713 0 files uploaded"));
    EXPECT_EQ(BackupRules::outcome({12, 0, {}}), QStringLiteral("\u2713 12 files uploaded"));
    // As soon as a file failed, the check mark goes and both counts appear. The error text is not
    // part of this line.
    EXPECT_EQ(BackupRules::outcome({12, 3, QStringLiteral("x")}), QStringLiteral("12 uploaded, 3 failed"));
    EXPECT_TRUE(BackupRules::isErrorStatus(QStringLiteral("12 uploaded, 3 failed")));
    EXPECT_TRUE(BackupRules::isErrorStatus(QStringLiteral("an error")));
    EXPECT_FALSE(BackupRules::isErrorStatus(QStringLiteral("Uploading 1/3\u2026")));
    EXPECT_FALSE(BackupRules::isErrorStatus(QStringLiteral("Failed")));  // case-sensitive

    EXPECT_EQ(BackupRules::lastBackupLine(0), QStringLiteral("No backup yet"));
    // Zero and negative times both count as no backup, so a missing or damaged setting never shows
    // as a moment in the distant past.
    EXPECT_EQ(BackupRules::lastBackupLine(-5), QStringLiteral("No backup yet"));
    // A fixed locale makes the date format predictable, whatever the computer running the test
    // uses.
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    const QString line = BackupRules::lastBackupLine(1765555200.0, c);
    EXPECT_TRUE(line.startsWith(QStringLiteral("Last backup: "))) << line.toStdString();
    // Only the two-digit year is checked. The moment lies far enough from the turn of the year
    // that the local time zone cannot change it, while day and hour could differ.
    EXPECT_TRUE(line.contains(QStringLiteral("/25"))) << line.toStdString();
}

}  // namespace
}  // namespace qn::ui
