#pragma once

#include <QMap>
#include <QString>

namespace qn {

// Where an inline action stands in the text it was parsed from: UTF-16 offsets into
// that QString, `end` exclusive, so text.mid(start, end - start) is the action's markup.
struct DSLRange {
    qsizetype start = 0;
    qsizetype end = 0;

    qsizetype length() const { return end - start; }
    friend bool operator==(const DSLRange&, const DSLRange&) = default;
};

// One inline action ("qn:" element) found in model text.
struct DSLAction {
    QString name;                       // the element name after "qn:", e.g. "card_create"
    QMap<QString, QString> attributes;  // unescaped; a bare attribute name maps to "true"
    QMap<QString, QString> elements;    // child element name -> its unescaped text
    DSLRange range;                     // from the opening "<" to just past the last ">"

    // Attributes merged with elements; a child element wins over an attribute.
    QMap<QString, QString> allArgs() const {
        QMap<QString, QString> args = attributes;
        for (auto it = elements.cbegin(); it != elements.cend(); ++it) args.insert(it.key(), it.value());
        return args;
    }

    friend bool operator==(const DSLAction&, const DSLAction&) = default;
};

}  // namespace qn
