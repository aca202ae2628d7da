/*
 * Supplies the strings that the TOML tests send through writing and reading, and a printable form
 * of them for failure output. Tests loop over nastyTexts() or store it whole as an array, and use
 * shown() to name the text at hand when a check fails. Both functions are inline because several
 * test sources include them, and ordinary definitions would clash at link time.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace qn::test {

// Texts that a TOML writer easily gets wrong. Each must be stored and read back
// unchanged.
inline QStringList nastyTexts() {
    // Ends up with 33 characters: U+0000 to U+001F from the loop, then DEL, which lies outside
    // that range but which TOML does not allow raw in a string either.
    QString allControls;
    for (char16_t u = 0; u < 0x20; ++u) allControls += QChar(u);
    allControls += QChar(u'\x7f');
    // The first entry is a null QString; it still matches what is read back, since Qt treats null
    // and empty strings as equal in comparisons.
    QStringList texts = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("back\\slash"),
        QStringLiteral("C:\\new\\table \\u0041 \\n not a line feed"),
        QStringLiteral("ends with a backslash\\"),
        QStringLiteral("line one\nline two"),
        QStringLiteral("ends with a line feed\n"),
        QStringLiteral("ends with two\n\n"),
        QStringLiteral("\nstarts with a line feed"),
        QStringLiteral("\n"),
        QStringLiteral("\n\n\n"),
        QStringLiteral("tab\there\t"),
        QStringLiteral("\t"),
        QStringLiteral("windows\r\nlines\r\n"),
        QStringLiteral("lone\rcarriage return"),
        allControls,
        QStringLiteral("multi\nline") + allControls + QStringLiteral("\nend"),
        QString(QChar(u'\0')),
        QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("inside"),
        QStringLiteral("del\x7f"),
        QStringLiteral("escape \x1b[31m red"),
        QStringLiteral("naïve café — Grüße"),
        QStringLiteral("日本語のテキスト"),
        QStringLiteral("emoji 🙂👍🏽 and 𝄞"),
        QStringLiteral("e\u0301 combining"),
        QStringLiteral("שלום RTL"),
        QStringLiteral("separators\u2028\u2029\u0085\u00a0"),
        QStringLiteral("bom\ufeffinside"),
        QStringLiteral("   leading and trailing spaces   "),
        QStringLiteral(" "),
        QStringLiteral("'''literal''' quotes"),
        QStringLiteral("'"),
        QStringLiteral("\"\"\"triple\"\"\""),
        QStringLiteral("\""),
        QStringLiteral("\"\""),
        QStringLiteral("\"\"\""),
        QStringLiteral("\"\"\"\""),
        QStringLiteral("\"\"\"\"\"\"\"\"\"\" ten quotes"),
        QStringLiteral("ends with a quote\""),
        QStringLiteral("ends with two quotes\"\""),
        QStringLiteral("line\"\nnext\"\"\"\n\"\"\""),
        QStringLiteral("multi\nline ending in quotes\"\"\""),
        QStringLiteral("''' and \"\"\" and\n''' again\n"),
        QStringLiteral("a = \"b\"\n[table]\nkey = 1\n[[server]]"),
        QStringLiteral("# not a comment"),
        QStringLiteral("dots.and spaces = and 'quotes'"),
        QStringLiteral("You are a helpful assistant.\n\nRules:\n- be brief\n- quote \"exactly\"\n\tindented\n"),
        QString(5000, QChar(u'x')) + QStringLiteral("\n") + QString(5000, QChar(u'"')),
    };
    return texts;
}

// Visible form of a text for failure messages.
inline std::string shown(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // Two hex digits padded with a zero, so a line feed appears as \x0a.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else out += c;
    }
    // Cut after escaping, so the limit applies to the printed length: the last text, 10,001
    // characters long, gives 120 characters and three dots.
    if (out.size() > 120) out = out.left(120) + QStringLiteral("...");
    return out.toStdString();
}

}  // namespace qn::test
