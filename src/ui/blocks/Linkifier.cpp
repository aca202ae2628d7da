/*
 * Turns plain reply text into a list of links, and into HTML that keeps the text as written around
 * them. One pattern proposes candidates from left to right, the end of each is trimmed, and QUrl
 * then decides whether the rest is a usable address. The links come out in text order and never
 * overlap, and the HTML builder relies on that to copy each piece of text once.
 */
#include "ui/blocks/Linkifier.h"

#include <QRegularExpression>

namespace qn::ui {

namespace {

// The lookbehind refuses a start right after a word character, "@", ".", "-" or "/", so the tail
// of a longer address or path does not become a link of its own.
const QRegularExpression& linkPattern() {
    // A web address with its scheme, a "www." host, a mailto: address or a bare e-mail
    // address, each starting at a word boundary.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w@.\-/])(?:)"
                       R"((?<web>https?://[^\s<>"]+))"
                       R"(|(?<www>www\.[^\s<>"/.][^\s<>"]*))"
                       R"(|(?<mailto>mailto:[\w.!#$%&'*+/=?^`{|}~\-]+@[\w\-]+(?:\.[\w\-]+)+))"
                       R"(|(?<mail>[\w.!#$%&'*+=?^`{|}~\-]+@[\w\-]+(?:\.[\w\-]+)*\.[A-Za-z]{2,}))"
                       R"())"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Drops the sentence's punctuation from the end of a found address: ".,;:!?'\"" always,
// and a closing bracket that the address did not open.
qsizetype trimmedLength(const QString& text, qsizetype start, qsizetype length) {
    while (length > 0) {
        const QChar last = text.at(start + length - 1);
        static const QString always = QStringLiteral(".,;:!?'\"*_`~");
        if (always.contains(last)) {
            --length;
            continue;
        }
        QChar open;
        if (last == QLatin1Char(')')) open = QLatin1Char('(');
        if (last == QLatin1Char(']')) open = QLatin1Char('[');
        if (last == QLatin1Char('}')) open = QLatin1Char('{');
        if (open.isNull()) break;
        const QStringView body(text.constData() + start, length);
        if (body.count(open) >= body.count(last)) break;
        --length;
    }
    return length;
}

}  // namespace

QList<TextLink> detectLinks(const QString& text) {
    QList<TextLink> out;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        const qsizetype length = trimmedLength(text, start, m.capturedLength());
        if (length <= 0) continue;
        const QString found = text.mid(start, length);
        QString address = found;
        // A named group that took no part has length 0, so this tells which alternative matched.
        // The prefix goes into the address only; start and length keep describing the text as
        // written.
        if (m.capturedLength(QStringLiteral("www")) > 0) {
            address = QStringLiteral("http://") + found;
        } else if (m.capturedLength(QStringLiteral("mail")) > 0) {
            address = QStringLiteral("mailto:") + found;
        }
        const QUrl url(address, QUrl::TolerantMode);
        if (!url.isValid()) continue;
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        if (web && url.host().isEmpty()) continue;
        if (!web && scheme != QLatin1String("mailto")) continue;
        out.append(TextLink{start, length, url});
    }
    return out;
}

QString linkifiedHtml(const QString& text) {
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype at = 0;
    for (const TextLink& link : detectLinks(text)) {
        // Pieces are escaped one by one, after the offsets were used: escaping the whole text
        // first would lengthen it and shift every later link.
        html += text.mid(at, link.start - at).toHtmlEscaped();
        html += QStringLiteral("<a href=\"") + QString::fromUtf8(link.url.toEncoded()).toHtmlEscaped() +
                QStringLiteral("\">") + text.mid(link.start, link.length).toHtmlEscaped() + QStringLiteral("</a>");
        at = link.start + link.length;
    }
    html += text.mid(at).toHtmlEscaped();
    html += QStringLiteral("</span>");
    return html;
}

}  // namespace qn::ui
