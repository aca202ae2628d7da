#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace qn::ui {

// Finds the links of a model's reply: web addresses with http or https, hosts that
// start with "www." (opened as http), e-mail addresses and mailto: addresses. Any other
// scheme is left as text, so a reply can never make a click open a file or a program.
// Trailing punctuation of the sentence is not part of a link; a closing bracket is
// when the address opened one.
struct TextLink {
    qsizetype start = 0;   // UTF-16 offset in the text
    qsizetype length = 0;  // UTF-16 units
    QUrl url{};

    bool operator==(const TextLink&) const = default;
};

QList<TextLink> detectLinks(const QString& text);

// The text as Qt rich text with its links as anchors, whitespace and everything else
// (Markdown marks included) shown as written.
QString linkifiedHtml(const QString& text);

}  // namespace qn::ui
