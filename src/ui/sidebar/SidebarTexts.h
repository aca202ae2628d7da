#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "app/store/SidebarSelection.h"
#include "spells/ModelID.h"
#include "store/CardSummary.h"

namespace qn::ui::sidebar {

// The texts and small rules of the sidebar column and its trash sheet.

// `text` without the spaces and tabs at either end (line breaks stay).
QString trimHorizontal(const QString& text);
// A search is active when the query holds more than spaces and tabs.
bool isSearchActive(const QString& query);
// A card's title as shown: "Untitled" for the empty title, every other title unchanged.
QString displayTitle(const QString& title);
// The title on one line: line breaks and tabs become spaces.
QString oneLine(const QString& text);
// "1 result", "N results".
QString resultsHeader(qsizetype count);
// The column's title: "<title> — Orvex Razi" for a selected card found in `stableCards`
// (the title as stored, even when empty), else "Orvex Razi".
QString columnTitle(const std::optional<SidebarSelection>& selection, const QList<CardSummary>& stableCards);
// Whether a list is scrolled near enough to the end of what it shows to read the next
// rows: the last row's bottom edge (`lastRowBottom`, from the top of the visible area)
// is at most one screenful (`visibleHeight`) below the visible area; rows that do not
// fill the list are near it too.
bool nearTheEnd(int lastRowBottom, int visibleHeight);
// "Move "<title>" to Trash?" with the displayed title.
QString deleteCardMessage(const QString& title);
// The confirmation before a folder goes: names it and the number of cards filed in it.
QString deleteFolderMessage(const QString& name, qsizetype cardCount);
// The name a "New Folder" dialog creates, or nothing for a blank name.
std::optional<QString> folderNameToCreate(const QString& typed);
// The lock submenu's label: "Locked to <short name> — change…" or "Lock model to…".
QString lockMenuTitle(const std::optional<ModelID>& lock);
// "Block from <card name>": the card's displayed title, "Unknown Card" when it is not
// among the live cards.
QString blockFromText(const std::optional<QString>& cardTitle);
// "Deleted <relative date>".
QString deletedText(const QDateTime& deletedAt, const QDateTime& now);

// How long ago (or ahead) `then` is from `now` in words, the largest whole calendar unit:
// "now", "5 seconds ago", "1 minute ago", "3 hours ago", "yesterday", "4 days ago",
// "last week", "2 weeks ago", "last month", "5 months ago", "last year", "3 years ago";
// the future reads "in 2 hours", "tomorrow", "next week".
QString relativeDate(const QDateTime& then, const QDateTime& now);

}  // namespace qn::ui::sidebar
