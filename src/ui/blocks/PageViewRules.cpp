/*
 * Works out labels, folded text and search results for page and search views from a block or its
 * text. The labels read metadata through metaValue(), so an empty value still counts as present
 * unless tested for. Result parsing accepts the whole list or nothing.
 */
#include "ui/blocks/PageViewRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

QString pageDomain(const Block& block) {
    if (auto domain = metaValue(block, QStringLiteral("domain"))) return *domain;
    if (auto url = metaValue(block, QStringLiteral("url"))) return *url;
    return QStringLiteral("Web page");
}

PageLines pageLines(const QString& text) {
    // Find the end of the 15th line; the text has a 16th line exactly when a "\n" ends it.
    qsizetype at = 0;
    // Fourteen line breaks make 15 lines, so the 15th search finds none and the whole text is
    // returned. With fifteen, the cut falls just before the last one found.
    for (qsizetype line = 0; line < kPageCollapsedLines; ++line) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), at);
        if (nl < 0) return {text, false};
        if (line == kPageCollapsedLines - 1) return {text.left(nl), true};
        at = nl + 1;
    }
    return {text, false};
}

QList<SearchResult> searchResults(const QString& text) {
    if (text.isEmpty()) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QList<SearchResult> out;
    const QJsonArray array = doc.array();
    out.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isObject()) return {};
        SearchResult result;
        const QJsonObject object = item.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // One number or null among the members empties the whole list, including results
            // already read.
            if (!it.value().isString()) return {};
            result.insert(it.key(), it.value().toString());
        }
        out.append(result);
    }
    return out;
}

// Without a query the prefix stays, giving "YouTube: YouTube Search".
QString searchTitle(const Block& block) {
    return QStringLiteral("YouTube: ") + metaValue(block, QStringLiteral("query")).value_or(QStringLiteral("YouTube Search"));
}

QString searchCountText(const Block& block) {
    const auto count = metaValue(block, QStringLiteral("result_count"));
    if (!count || count->isEmpty()) return {};
    return QStringLiteral("(%1 results)").arg(*count);
}

}  // namespace qn::ui
