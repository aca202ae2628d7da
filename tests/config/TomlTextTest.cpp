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
    if (!table) {
        ADD_FAILURE() << "does not parse: " << error.toStdString() << "\n" << test::shown(doc);
        return std::nullopt;
    }
    const toml::node* node = table->get(std::string_view(key.toUtf8().constData(), size_t(key.toUtf8().size())));
    return tomltext::stringValue(node);
}

QStringList everyAsciiCharacterTexts() {
    QStringList out;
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
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::basicString(value), QStringLiteral("v")), value);
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::multiLineString(value), QStringLiteral("v")), value);
        EXPECT_EQ(readBack(QStringLiteral("v"), tomltext::string(value), QStringLiteral("v")), value);
    }
}

TEST(TomlText, BasicStringIsOneLineAndMultiLineOnlyWhenNeeded) {
    for (const QString& value : test::nastyTexts()) {
        SCOPED_TRACE(test::shown(value));
        EXPECT_FALSE(tomltext::basicString(value).contains(QLatin1Char('\n')));
        EXPECT_EQ(tomltext::string(value).startsWith(QLatin1String("\"\"\"")), value.contains(QLatin1Char('\n')));
    }
    // Human-readable forms for ordinary text.
    EXPECT_EQ(tomltext::basicString(QStringLiteral("a \"b\" \\ c\td")), QStringLiteral("\"a \\\"b\\\" \\\\ c\\td\""));
    EXPECT_EQ(tomltext::multiLineString(QStringLiteral("one \"two\"\n\tthree\n")),
              QStringLiteral("\"\"\"\none \"two\"\n\tthree\n\"\"\""));
    EXPECT_EQ(tomltext::basicString(QString(QChar(u'\x7f')) + QChar(u'\0')), QStringLiteral("\"\\u007f\\u0000\""));
}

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
        EXPECT_EQ(tomltext::key(c.key) == c.key, c.bare);
        EXPECT_EQ(readBack(tomltext::key(c.key), QStringLiteral("\"value\""), c.key), QStringLiteral("value"));
    }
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
    EXPECT_FALSE(tomltext::parse(QByteArray("a = \"x\0y\"", 9)));
    EXPECT_TRUE(tomltext::parse(QByteArray()));
}

}  // namespace
}  // namespace qn
