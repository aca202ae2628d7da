/*
 * Checks the functions that turn strings, keys and string arrays into TOML text, and the parser
 * that reads such text back. Most writer tests go through readBack, which builds a one-line
 * document from a key and a value already in TOML form, parses it and returns the stored string
 * for comparison with the original. The reader tests then feed in invalid and too deeply nested
 * documents and expect a refusal with a place, not an exception.
 */
#include "config/NastyTexts.h"
#include "config/TomlText.h"
#include "config/TomlTextRead.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

// Parses "<key> = <value>" and returns the string stored under `key`.
std::optional<QString> readBack(const QString& keyText, const QString& valueText, const QString& key) {
    const QString doc = keyText + QStringLiteral(" = ") + valueText + QStringLiteral("\n");
    QString error;
    const auto table = tomltext::parse(doc.toUtf8(), &error);
    // Reports the parser's error together with the document, then returns nullopt, so the caller's
    // own comparison fails too.
    if (!table) {
        ADD_FAILURE() << "does not parse: " << error.toStdString() << "\n" << test::shown(doc);
        return std::nullopt;
    }
    // The size is passed explicitly so that a key holding U+0000 is not cut short. Both temporary
    // byte arrays live until the end of this statement, so the view stays valid during the lookup.
    const toml::node* node = table->get(std::string_view(key.toUtf8().constData(), size_t(key.toUtf8().size())));
    return tomltext::stringValue(node);
}

QStringList everyAsciiCharacterTexts() {
    QStringList out;
    // Gives 256 texts, two for each of the 128 characters. The second form puts the character
    // alone on a line and at the very end, where a quote would touch the closing delimiter.
    for (char16_t u = 0; u < 0x80; ++u) {
        out << QString(QChar(u));
        out << QStringLiteral("x\n") + QChar(u) + QStringLiteral("\ny") + QChar(u);
    }
    return out;
}

TEST(TomlText, EveryFormReadsBackIdentical) {
    QStringList values = test::nastyTexts() + everyAsciiCharacterTexts();
    for (const QString& value : values) {
        SCOPED_TRACE(test::shown(value));
        // All three forms are tried on every value, so multiLineString must also be right for
        // texts without a line feed, which string() would not write that way.
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::basicString(value), QStringLiteral("v")), value);
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::multiLineString(value), QStringLiteral("v")), value);
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::string(value), QStringLiteral("v")), value);
    }
}

TEST(TomlText, BasicStringIsOneLineAndMultiLineOnlyWhenNeeded) {
    for (const QString& value : test::nastyTexts()) {
        SCOPED_TRACE(test::shown(value));
        EXPECT_FALSE(tomltext::basicString(value).contains(QLatin1Char('\n')));
        // Holds in both directions: three quotes open the text exactly when the value has a line
        // feed. An empty value gives just two quotes and so counts as one line.
        EXPECT_EQ(tomltext::string(value).startsWith(QLatin1String("\"\"\"")), value.contains(QLatin1Char('\n')));
    }
    // Human-readable forms for ordinary text.
    EXPECT_EQ(tomltext::basicString(QStringLiteral("a \"b\" \\ c\td")), QStringLiteral("\"a \\\"b\\\" \\\\ c\\td\""));
    // TOML drops a line feed that directly follows the opening quotes, so the one added there is
    // not part of the value. Inner quotes and tabs stay unescaped.
    EXPECT_EQ(tomltext::multiLineString(QStringLiteral("one \"two\"\n\tthree\n")),
              QStringLiteral("\"\"\"\none \"two\"\n\tthree\n\"\"\""));
    EXPECT_EQ(tomltext::basicString(QString(QChar(u'\x7f')) + QChar(u'\0')), QStringLiteral("\"\\u007f\\u0000\""));
}

// The line feed after the opening quotes must be added on writing and dropped on reading. If one
// side missed it, "\n" would gain or lose a line each round, and five rounds would make that
// plain.
TEST(TomlText, RewritingAMultiLineTextNeverGrowsIt) {
    for (const QString& start : {QStringLiteral("a\nb"), QStringLiteral("a\nb\n"), QStringLiteral("\n"),
                                 QStringLiteral("x\n\"\"\"\n")}) {
        QString value = start;
        for (int round = 0; round < 5; ++round) {
            const auto back = readBack(QStringLiteral("p"), tomltext::string(value), QStringLiteral("p"));
            ASSERT_TRUE(back);
            value = *back;
        }
        EXPECT_EQ(value, start);
    }
}

TEST(TomlText, KeysAreBareOnlyWhenSafe) {
    struct Case {
        QString key;
        bool bare;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("PATH"), true},
        {QStringLiteral("api_key-2"), true},
        {QString(), false},
        {QStringLiteral("has space"), false},
        {QStringLiteral("dotted.key"), false},
        {QStringLiteral("quo\"te"), false},
        {QStringLiteral("single'quote"), false},
        {QStringLiteral("clé"), false},
        {QStringLiteral("=equals"), false},
        {QStringLiteral("#hash"), false},
        {QStringLiteral("new\nline"), false},
        {QStringLiteral("back\\slash"), false},
        {QStringLiteral("[bracket]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::shown(c.key));
        // A key is bare when key() returns it unchanged. TOML allows only ASCII letters, digits,
        // underscore and hyphen there, so the accented key needs quotes, and so does the empty
        // one.
        EXPECT_EQ(tomltext::key(c.key) == c.key, c.bare);
        EXPECT_EQ(readBack(tomltext::key(c.key), QStringLiteral("\"value\""), c.key), QStringLiteral("value"));
    }
    // As keys, even texts with line feeds must come out on one line, because TOML has no
    // multi-line keys.
    for (const QString& nasty : test::nastyTexts()) {
        SCOPED_TRACE(test::shown(nasty));
        EXPECT_EQ(readBack(tomltext::key(nasty), QStringLiteral("\"value\""), nasty), QStringLiteral("value"));
    }
}

TEST(TomlText, StringArrayReadsBackInOrder) {
    const QStringList values = test::nastyTexts();
    const QString doc = QStringLiteral("list = ") + tomltext::stringArray(values) + QStringLiteral("\n");
    const auto table = tomltext::parse(doc.toUtf8());
    ASSERT_TRUE(table);
    EXPECT_EQ(tomltext::stringElements(table->get("list")), values);
    EXPECT_EQ(tomltext::stringArray({}), QStringLiteral("[]"));
}

TEST(TomlTextRead, RejectsInvalidInputWithoutThrowing) {
    QString error;
    EXPECT_FALSE(tomltext::parse(QByteArray("name = \"unterminated\n"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("line 1"))) << error.toStdString();
    EXPECT_FALSE(tomltext::parse(QByteArray("name = \"\xff\xfe\"\n"), &error));
    EXPECT_FALSE(tomltext::parse(QByteArray("a = 1\na = 2\n")));
    // The length of 9 keeps the bytes after the NUL. Without it the array would end at the NUL,
    // and the parse would fail for an unclosed string instead.
    EXPECT_FALSE(tomltext::parse(QByteArray("a = \"x\0y\"", 9)));
    EXPECT_TRUE(tomltext::parse(QByteArray()));
}

// Documents that nest tables (a dotted key's segments, in a header or a key/value line)
// and values deeper than the bound are refused before toml++ sees them, with the place
// they pass it; dots and brackets inside strings and comments count for nothing.
TEST(TomlTextRead, NestingPastTheBoundIsRefusedBeforeParsing) {
    // Joins n copies of a segment with dots: dotted("a", 3) is a.a.a.
    const auto dotted = [](const char* segment, int n) {
        QByteArray key = segment;
        for (int i = 1; i < n; ++i) key += QByteArray(".") + segment;
        return key;
    };
    // A header segment counts as two levels and a key segment as one. With the bound at 128, a
    // header of 64 segments just fits, 65 make 130, and 64 plus a single key below make 129.
    const int half = tomltext::kMaxTomlDepth / 2;
    struct Case {
        const char* what;
        QByteArray text;
        QString where;  // empty: the document parses
    };
    // The place is the start of the header, key or bracket that passes the bound. In the mixed
    // case x is one level and each [{a.b adds four, so 31 rounds reach 125; the next bracket and
    // brace make 127, and a.b, at column 255, makes 129. With plain arrays, x and 127 brackets
    // fill the bound, and the 128th bracket, at column 132, passes it.
    const QList<Case> cases{
        {"a header of 100,000 dotted keys", "[" + dotted("a", 100'000) + "]\n", "line 1, column 1"},
        {"an array-of-tables header", "x = 1\n[[" + dotted("a", 100'000) + "]]\n", "line 2, column 1"},
        {"a key/value line", "# servers\n\n" + dotted("a", 100'000) + " = 1\n", "line 3, column 1"},
        {"quoted keys", dotted("\"a\"", 50'000) + " = 1\n", "line 1, column 1"},
        {"literal quoted keys", dotted("'b'", 50'000) + " = 2\n", "line 1, column 1"},
        {"keys inside an inline table", "x = { " + dotted("a", 100'000) + " = 1 }\n", "line 1, column 7"},
        {"inline tables in arrays",
         "x = " + QByteArray("[{a.b = ").repeated(40) + "1" + QByteArray("}]").repeated(40) + "\n",
         "line 1, column 255"},
        {"arrays 100,000 deep",
         "x = " + QByteArray("[").repeated(100'000) + QByteArray("]").repeated(100'000) + "\n",
         "line 1, column 132"},
        {"a header one past the bound", "[" + dotted("a", half + 1) + "]\n", "line 1, column 1"},
        {"a header and a key adding up past it", "[" + dotted("a", half) + "]\n" + dotted("b", 1) + " = 1\n",
         "line 2, column 1"},
        {"a header at the bound", "[" + dotted("a", half) + "]\n", QString()},
        {"a key at the bound", dotted("a", tomltext::kMaxTomlDepth) + " = 1\n", QString()},
        {"dots in strings and comments",
         "k = \"" + dotted("a", 100'000) + "\"\n\"" + dotted("b", 100'000) + "\" = 1\n# [" +
             dotted("c", 100'000) + "]\nm = '''\n[" + dotted("d", 100'000) +
             "]\n'''\nn = \"\"\"\n[[x]] \\\"\"\" \"\"\"\nl = 'a.b.c'\n",
         QString()},
        {"an ordinary server list",
         "[[server]]\nname      = \"files\"\ntransport = \"stdio\"\ncommand   = [\"npx\", \"-y\"]\nenv       "
         "= "
         "{A = \"1\", B = \"2\"}\n\n[[server]]\nname = \"x\"\ntransport = \"stdio\"\ncommand = []\n",
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto table = tomltext::parse(c.text, &error);
        if (c.where.isEmpty()) {
            EXPECT_TRUE(table) << error.toStdString();
            continue;
        }
        EXPECT_FALSE(table);
        // The whole message is compared, so both the bound and the exact place have to match.
        EXPECT_EQ(error.toStdString(), QStringLiteral("tables and values nest more than %1 levels deep (%2)")
                                           .arg(tomltext::kMaxTomlDepth)
                                           .arg(c.where)
                                           .toStdString());
    }
}

}  // namespace
}  // namespace qn
