/*
 * Pins the rules behind the server catalog: the built-in entries, the splitting and joining of
 * command lines, and the checks that decide whether a setup sheet or server form can be saved and
 * which record it yields. The parts meet in the sheet tests, where an entry's defaultCommand is
 * joined into one line, checked, and split again into the command of an MCPServerConfig. The tests
 * work on plain values, apart from one that changes HOME for the process and puts it back.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "app/catalog/CatalogEntry.h"
#include "app/catalog/ServerEnv.h"
#include "app/catalog/ShellCommand.h"

namespace qn {
namespace {

// Returns a reference into the given list, so the caller must keep that list alive; the tests hold
// it in a local variable. An unknown id throws, which gtest reports as a failure of the calling
// test.
const CatalogEntry& entryById(const QList<CatalogEntry>& entries, const QString& id) {
    for (const CatalogEntry& e : entries)
        if (e.id == id) return e;
    throw std::runtime_error("no entry " + id.toStdString());
}

TEST(CatalogEntryTest, TableOrderFlagsAndCredentials) {
    const QList<CatalogEntry> entries = CatalogEntry::build(QStringLiteral("/home/a b"));
    QStringList ids, withKeys;
    for (const CatalogEntry& e : entries) {
        ids << e.id;
        if (!e.envKeys.isEmpty()) withKeys << e.id;
        EXPECT_EQ(e.isGoogleWorkspace, e.id == QStringLiteral("google-workspace"));
        // At least three words are required: npx, -y and something to run. Being an assertion, it
        // ends the test before a shorter command reaches the checks below.
        ASSERT_GE(e.defaultCommand.size(), 3);
        EXPECT_EQ(e.defaultCommand.mid(0, 2), (QStringList{"npx", "-y"}));
    }
    // Order is part of the check, so adding or moving an entry means changing this list too.
    EXPECT_EQ(ids, (QStringList{"google-workspace", "github", "filesystem", "brave-search", "slack", "postgres", "open-meteo"}));
    EXPECT_EQ(withKeys, (QStringList{"github", "brave-search", "slack"}));
    // The home folder passed to build() becomes the last argument as a single element, even with a
    // space in it.
    EXPECT_EQ(entryById(entries, "filesystem").defaultCommand.last(), QStringLiteral("/home/a b"));
    EXPECT_EQ(entryById(entries, "postgres").defaultCommand.last(), QStringLiteral("postgresql://localhost/mydb"));
    EXPECT_EQ(entryById(entries, "open-meteo").emoji, QString::fromUtf8("\U0001F324\uFE0F"));
    // The Slack server refuses to start without its team id: both values are required.
    for (const EnvKeySpec& spec : entryById(entries, "slack").envKeys) EXPECT_TRUE(spec.required) << spec.key.toStdString();
    EXPECT_EQ(trustBadgeText(entryById(entries, "google-workspace").trust), QStringLiteral("Community"));
    EXPECT_EQ(trustSymbolName(MCPTrust::community), QStringLiteral("person.2.fill"));
    EXPECT_EQ(trustBadgeText(entryById(entries, "github").trust), QStringLiteral("Anthropic"));
}

TEST(CatalogEntryTest, AllIsBuiltOnceFromTheHomeOfFirstUse) {
    const QByteArray oldHome = qgetenv("HOME");
    const QList<CatalogEntry>& first = CatalogEntry::all();
    // The folder is read from the list and not written out here, because another test in the same
    // process may already have made the first call to all() under some other HOME.
    const QString folder = entryById(first, "filesystem").defaultCommand.last();
    qputenv("HOME", "/somewhere/else");
    // The same address means that the list was not built again after HOME changed.
    EXPECT_EQ(&CatalogEntry::all(), &first);
    EXPECT_EQ(entryById(CatalogEntry::all(), "filesystem").defaultCommand.last(), folder);
    qputenv("HOME", oldHome);
}

struct ParseCase {
    const char* name;
    QString line;
    QStringList expected;
};

// A plain space ends a word outside quotes, and a double quote switches quoting on or off without
// being kept. In ab"c d"ef the quote opens after ab, the space inside is kept and the quote closes
// before ef, which gives the one word abc def. Words that end up empty are dropped, so a "" b
// gives two words.
TEST(ShellCommandTest, ParseCases) {
    const QString q = QStringLiteral("\"");
    const QList<ParseCase> cases = {
        {"runs of spaces", "  npx   -y    pkg  ", {"npx", "-y", "pkg"}},
        {"empty", "", {}},
        {"spaces only", "     ", {}},
        {"quote inside a word", "ab\"c d\"ef", {"abc def"}},
        {"unclosed quote keeps the rest", "run \"a  b c", {"run", "a  b c"}},
        {"lone pair of quotes", "a \"\" b", {"a", "b"}},
        {"bare pair of quotes", "\"\"", {}},
        {"tab is ordinary", "a\tb c", {"a\tb", "c"}},
        {"backslash and single quotes", "a\\ 'b c'", {"a\\", "'b", "c'"}},
        {"line break is ordinary", "a\nb c", {"a\nb", "c"}},
        {"space with combining mark is ordinary", QString::fromUtf8("a \u0301b c"), {QString::fromUtf8("a \u0301b"), "c"}},
        {"quote with combining mark is ordinary", QString::fromUtf8("a\"\u0301 b"), {QString::fromUtf8("a\"\u0301"), "b"}},
        {"emoji and spaces in quotes", QString::fromUtf8("x \"\U0001F324\uFE0F y\""), {"x", QString::fromUtf8("\U0001F324\uFE0F y")}},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parseShellCommand(c.line), c.expected) << c.name;
}

TEST(ShellCommandTest, CombiningMarkAfterSpaceMakesOneCharacter) {
    // A space followed by a combining acute accent is one user-perceived character, so
    // it does not separate: the whole line is one argument.
    const QString line = QString::fromUtf8("ab \u0301cd");
    EXPECT_EQ(parseShellCommand(line), QStringList{line});
    // A quote followed by a combining mark is likewise an ordinary character. It opens no quoting,
    // so the later plain space still splits the line in two.
    const QString quoted = QString::fromUtf8("\"\u0301x y");
    EXPECT_EQ(parseShellCommand(quoted), (QStringList{QString::fromUtf8("\"\u0301x"), "y"}));
}

TEST(ShellCommandTest, JoinAndRoundTrip) {
    EXPECT_EQ(joinShellCommand({}), QString());
    // An argument with a space is wrapped in quotes; the others are written as they are.
    EXPECT_EQ(joinShellCommand({"npx", "-y", "/home/a b"}), QStringLiteral("npx -y \"/home/a b\""));
    // Neither a tab nor a quote character causes quoting, and an empty argument adds nothing but
    // its separator, hence the space at the end.
    EXPECT_EQ(joinShellCommand({"a\tb", "c\"d", ""}), QStringLiteral("a\tb c\"d "));
    const QStringList plain = {"npx", "-y", "@scope/pkg", "/home/with space/x", "a\tb"};
    // Joining and splitting give back the same list when no argument is empty or contains a double
    // quote. The next checks show both exceptions.
    EXPECT_EQ(parseShellCommand(joinShellCommand(plain)), plain);
    // A quote inside an argument is not escaped and changes the split.
    EXPECT_EQ(joinShellCommand({"a\"b", "c"}), QStringLiteral("a\"b c"));
    // In a"b c the quote opens after a and is never closed, so the space and the c stay in the
    // same word: ab c.
    EXPECT_EQ(parseShellCommand(joinShellCommand({"a\"b", "c"})), QStringList{"ab c"});
    // Empty arguments disappear.
    EXPECT_EQ(parseShellCommand(joinShellCommand({"a", "", "b"})), (QStringList{"a", "b"}));
}

// Trimming works on both ends and stops at the first character that is not a tab or space
// separator. No-break, em and ideographic spaces go, while line breaks and U+2028 stay: in the
// third case the outer spaces are removed and U+2028 then protects itself.
TEST(ShellCommandTest, TrimRemovesTabsAndSpaceSeparatorsOnly) {
    const struct {
        QString in, out;
    } cases[] = {
        {QString::fromUtf8("\t \u00A0\u2003\u3000x y\u2000\t"), "x y"},
        {"\nx\r\n", "\nx\r\n"},
        {QString::fromUtf8(" \u2028x "), QString::fromUtf8("\u2028x")},
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpaces(c.in), c.out) << c.in.toStdString();
}

TEST(SetupSheetRulesTest, ValidityAndRecord) {
    const QList<CatalogEntry> entries = CatalogEntry::build(QStringLiteral("/home/a b"));
    const CatalogEntry& slack = entryById(entries, "slack");
    const QString slackLine = joinShellCommand(slack.defaultCommand);
    EXPECT_FALSE(setupSheetIsValid(slack, {}, slackLine));
    EXPECT_FALSE(setupSheetIsValid(slack, {{"SLACK_BOT_TOKEN", "xoxb-1"}}, slackLine));
    // A value made only of trimmable characters counts as not filled in.
    EXPECT_FALSE(setupSheetIsValid(slack, {{"SLACK_BOT_TOKEN", "xoxb-1"}, {"SLACK_TEAM_ID", QString::fromUtf8(" \t\u00A0")}}, slackLine));
    // A line break is not trimmed, so it counts as a value here.
    EXPECT_TRUE(setupSheetIsValid(slack, {{"SLACK_BOT_TOKEN", "xoxb-1"}, {"SLACK_TEAM_ID", "\n"}}, slackLine));

    const CatalogEntry& fs = entryById(entries, "filesystem");
    EXPECT_TRUE(setupSheetIsValid(fs, {}, joinShellCommand(fs.defaultCommand)));
    // An empty command is never installed.
    EXPECT_FALSE(setupSheetIsValid(fs, {}, QString()));
    // The pair of quotes parses to no words at all, so there is no command to run.
    EXPECT_FALSE(setupSheetIsValid(fs, {}, QStringLiteral("\"\"  ")));
    // The parser alone would return the tab as a word, since it splits only at spaces. Validity
    // therefore also depends on treating a line of nothing but blanks as empty.
    EXPECT_FALSE(setupSheetIsValid(fs, {}, QStringLiteral(" \t ")));
    const MCPServerConfig installed = setupSheetServer(fs, {}, joinShellCommand(fs.defaultCommand));
    // The record carries the entry's display name and not its id.
    EXPECT_EQ(installed, (MCPServerConfig{"Filesystem", "stdio", fs.defaultCommand, {}}));

    // Values are trimmed, the key OTHER is dropped because the entry does not list it, and the
    // edited line is split afresh, so its double space leaves no empty argument.
    const MCPServerConfig s = setupSheetServer(
        slack, {{"SLACK_BOT_TOKEN", QString::fromUtf8("\t xoxb-1 \u00A0")}, {"SLACK_TEAM_ID", "T1"}, {"OTHER", "x"}},
        QStringLiteral("npx  -y pkg"));
    EXPECT_EQ(s, (MCPServerConfig{"Slack", "stdio", {"npx", "-y", "pkg"}, {{"SLACK_BOT_TOKEN", "xoxb-1"}, {"SLACK_TEAM_ID", "T1"}}}));
    const CatalogEntry& github = entryById(entries, "github");
    // A value that is blank after trimming is left out of the environment, not stored as an empty
    // string.
    EXPECT_TRUE(setupSheetServer(github, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "  "}}, "x").env.isEmpty());
}

// A disabled action says what it waits for, and says nothing exactly when it can run.
TEST(SetupSheetRulesTest, WhatIsMissingIsSaid) {
    const QList<CatalogEntry> entries = CatalogEntry::build(QStringLiteral("/home/a b"));
    const CatalogEntry& slack = entryById(entries, "slack");
    const CatalogEntry& fs = entryById(entries, "filesystem");
    const QString slackLine = joinShellCommand(slack.defaultCommand);
    // The rows hold references into entries, which has to outlive the array. The message names
    // missing keys in the order the entry lists them and puts the command last.
    const struct {
        const CatalogEntry& entry;
        QMap<QString, QString> env;
        QString command;
        QString missing;
    } sheets[] = {
        {slack, {}, slackLine, "Fill in SLACK_BOT_TOKEN and SLACK_TEAM_ID to install."},
        {slack, {{"SLACK_BOT_TOKEN", "x"}}, "", "Fill in SLACK_TEAM_ID and the command to install."},
        {slack, {{"SLACK_BOT_TOKEN", "x"}, {"SLACK_TEAM_ID", "T"}}, slackLine, ""},
        {fs, {}, "\"\"", "Fill in the command to install."},
        {fs, {}, "npx fs", ""},
    };
    for (const auto& c : sheets) {
        EXPECT_EQ(setupSheetMissing(c.entry, c.env, c.command), c.missing) << c.command.toStdString();
        EXPECT_EQ(setupSheetIsValid(c.entry, c.env, c.command), c.missing.isEmpty());
    }
    // The form follows the same pattern with the name first. A name of blanks and a command of two
    // quotes both count as not entered.
    const struct {
        QString name, command, missing;
    } forms[] = {{"", " ", "Enter a name and a command to save."},
                 {" \t", "npx x", "Enter a name to save."},
                 {"fs", "\"\"", "Enter a command to save."},
                 {"fs", "npx x", ""}};
    for (const auto& c : forms) {
        EXPECT_EQ(serverFormMissing(c.name, c.command), c.missing);
        EXPECT_EQ(serverFormIsValid(c.name, c.command), c.missing.isEmpty());
    }
}

TEST(ServerFormRulesTest, EnvRowsSortByCodePointAfterNFC) {
    // Compared as NFC, both keys start with U+00C9 and so sort after b, with X before Y. Comparing
    // the raw text would place the decomposed key between B and b, because it begins with a plain
    // E.
    const QString nfd = QString::fromUtf8("E\u0301X");     // É decomposed
    const QString nfc = QString::fromUtf8("\u00C9Y");      // É composed
    // In UTF-16 this key starts with the surrogate D83D, which is lower than FF21. Comparing code
    // units would therefore put it before the other key.
    const QString astral = QString::fromUtf8("\U0001F600");  // sorts after U+FFxx by code point
    const QString high = QString::fromUtf8("\uFF21");
    const QMap<QString, QString> env = {{"b", "1"}, {"B", "2"}, {"A=B", "3"}, {nfd, "4"}, {nfc, "5"}, {astral, "6"}, {high, "7"}};
    QStringList keys;
    QSet<QUuid> ids;
    for (const EnvRow& row : envRowsForEditing(env)) {
        keys << row.key;
        // The lookup succeeds only if the row keeps the key's original spelling; NFC serves for
        // ordering and is not written back.
        EXPECT_EQ(row.value, env.value(row.key));
        ids.insert(row.id);
    }
    EXPECT_EQ(keys, (QStringList{"A=B", "B", "b", nfd, nfc, high, astral}));
    EXPECT_EQ(ids.size(), env.size());
}

TEST(ServerFormRulesTest, SaveTrimsKeysAndNameKeepsValuesLastDuplicateWins) {
    // " K " and tab-K both trim to K, so the later row wins and its value keeps the trailing
    // space. A row without a key is dropped, but an empty value is kept, unlike on the setup
    // sheet.
    const QList<EnvRow> rows = {newEnvRow(" K ", " v1 "), newEnvRow("", "dropped"), newEnvRow("\tK", "v2 "),
                                newEnvRow("E", ""), newEnvRow("A=B", "c=d")};
    EXPECT_EQ(envFromRows(rows), (QMap<QString, QString>{{"K", "v2 "}, {"E", ""}, {"A=B", "c=d"}}));
    EXPECT_EQ(serverFormServer(QStringLiteral(" \tfs "), QStringLiteral("npx \"/a b\""), rows),
              (MCPServerConfig{"fs", "stdio", {"npx", "/a b"}, {{"K", "v2 "}, {"E", ""}, {"A=B", "c=d"}}}));
    const struct {
        QString name, command;
        bool valid;
    } cases[] = {{"fs", "npx x", true}, {" \t", "npx x", false}, {"fs", "  ", false}, {"fs", "\"\"", false}, {"", "", false},
                   {"fs", "\t ", false}, {"fs", "\t\u3000", false}, {"fs", "run\tit", true}};
    // A command of only tabs and wide spaces is refused, while a tab inside text is an ordinary
    // character, so run, tab, it is one valid word.
    for (const auto& c : cases) EXPECT_EQ(serverFormIsValid(c.name, c.command), c.valid) << c.name.toStdString() << "|" << c.command.toStdString();

    QList<EnvRow> many;
    // Each key is written twice: K0 comes from i = 0 and again from i = 150, and the later value,
    // 150, has to win.
    for (int i = 0; i < 300; ++i) many.append(newEnvRow(QStringLiteral("K%1").arg(i % 150), QString::number(i)));
    const QMap<QString, QString> env = envFromRows(many);
    EXPECT_EQ(env.size(), 150);
    EXPECT_EQ(env.value("K0"), QStringLiteral("150"));
    EXPECT_EQ(envRowsForEditing(env).size(), 150);
}

}  // namespace
}  // namespace qn
