#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "blocks/Block.h"

namespace qn::ui {

// The rules of the page, search-result and reply views.

// The page's site label: "domain" when present (even empty), else "url", else "Web page".
QString pageDomain(const Block& block);

// The page text while collapsed: with 16 lines or more (pieces between "\n"), the first
// 15 lines and a toggle; otherwise the whole text and no toggle.
struct PageLines {
    QString collapsedText{};
    bool hasToggle = false;
};
inline constexpr qsizetype kPageCollapsedLines = 15;
PageLines pageLines(const QString& text);

// One search result as the search tool stores it (members read by the view).
using SearchResult = QMap<QString, QString>;
// The block text as a JSON array of objects whose members are all texts; any other
// shape (or a single non-text member anywhere) gives the empty list.
QList<SearchResult> searchResults(const QString& text);
// "YouTube: <query>" ("YouTube Search" without a query).
QString searchTitle(const Block& block);
// "(<n> results)" when "result_count" is present and not empty, else empty.
QString searchCountText(const Block& block);

}  // namespace qn::ui
