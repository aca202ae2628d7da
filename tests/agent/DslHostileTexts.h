#pragma once

// Hostile shapes of model text for the inline action tag parser, each about a megabyte
// at k = 100000: unclosed tags, stray quotes, nested CDATA and the like, where a parser
// that rescans per tag would take minutes. The tests check what each yields; the
// benchmark times them.

#include <QList>
#include <QString>

namespace qn::test {

struct HostileText {
    const char* label;
    QString text;
    int actions;  // how many actions the parser finds in it
};

// The shapes, each with k repetitions of its piece.
inline QList<HostileText> hostileTexts(int k) {
    auto rep = [](const QString& s, int times) { return s.repeated(times); };
    return {
        {"unclosed openers", rep("<qn:a>", k) + "<qn:z/>", 1},
        {"openers without >", rep("<qn:a ", k), 0},
        {"bare prefixes", rep("<qn:", k) + rep("< ", k), 0},
        {"odd quotes", rep("<qn:a \"", k) + ">", 0},
        {"alternating quotes", rep("<qn:a '\"", k) + "'>", 0},
        {"closers that never match", "<qn:a>" + rep("</qn:b>< / qn:a", k), 0},
        {"unclosed children in one body", "<qn:a>" + rep("<t>x", k) + "</qn:a>", 1},
        {"child tags without >", "<qn:a>" + rep("<t '", k) + "</qn:a>", 1},
        {"many attributes", "<qn:a " + rep("x=5 y='&amp;' ", k) + "/>", 1},
        {"nested CDATA", "<qn:a><t>" + rep("<![CDATA[", k) + "v" + rep("]]>", k) + "</t></qn:a>", 1},
        {"CDATA openers without closers", "<qn:a t='" + rep("<![CDATA[", k) + "'/>", 1},
        {"many small actions", rep("p <qn:a k='v'><t>x</t></qn:a> ", k / 4), k / 4},
        {"whitespace runs", rep("<" + QString(50, ' '), k / 10) + rep("</" + QString(50, ' '), k / 10), 0},
    };
}

}  // namespace qn::test
