#pragma once

// How a page of search matches in update order is read (internal to the store).
//
// Every search page is "the live matches of a pattern that are not private, most recently
// updated first (the later inserted first among equal times), `limit` of them after the
// first `offset`". Two statements give the same rows; which one is cheap depends on how
// many cards match:
//  - matches: the index's matches first, each card read and the whole set sorted. Its cost
//    grows with the number of matches: right for a rare word.
//  - walk: the live cards in update order (cards_live_by_updated), each tested against the
//    set of matches, which is built once from the index alone; the walk stops when the page
//    is full. Its cost grows with the cards walked past before the page is full: right for
//    a common word, whose matches are dense among the newest cards.

#include <QString>
#include <QtGlobal>
#include <string>

namespace qn::sql {
class Connection;
}

namespace qn::search {

// Which cards a search may show.
enum class Privacy {
    // As the index holds them: neither the card nor its direct folder is private.
    indexed,
    // Nor any of up to 31 further ancestors of its folder (isCardEffectivelyPrivate).
    effective,
};

enum class Plan { matches, walk };

// The cheaper plan for the first `wanted` rows when `matching` cards of about `cards`
// match. The walk looks at about wanted * cards / matching live cards, at a fraction of
// the cost of reading and sorting a match; it wins once matching^2 exceeds wanted * cards
// over that ratio.
Plan choosePlan(qint64 matching, qint64 cards, qint64 wanted);

// The number of matches from which choosePlan walks: counting the index's matches up to
// it is all the choice needs (the count stops there).
qint64 walkThreshold(qint64 cards, qint64 wanted);

// The plan for a page ending at `wanted`, from a count of the pattern's index entries that
// stops at walkThreshold (the index alone, no card read) and the size of the cards table.
Plan planFor(sql::Connection& db, const QString& pattern, qint64 wanted);

// The page statement. Parameters: ?1 the pattern, ?2 the limit, ?3 the offset, ?4 the
// characters of search text read per row. Columns: id, title, is_favorite and, with
// `withText`, the text start (?4 characters) and whether the text goes on past it.
const std::string& pageStatement(Plan plan, Privacy privacy, bool withText);

// The condition (on `cards`) that leaves out the cards `privacy` hides. For `effective`
// the statement starts with hiddenFolders().
std::string privacyCondition(Privacy privacy);
// The private folders and the folders below them, to the depth the privacy walk reaches:
// a WITH clause naming them `hidden`.
const char* hiddenFolders();

}  // namespace qn::search
