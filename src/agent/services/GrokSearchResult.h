#pragma once

#include <QList>
#include <QString>

namespace qn {

// One URL citation of a search answer.
struct GrokSearchCitation {
    QString url;    // never empty
    QString title;  // may be empty

    friend bool operator==(const GrokSearchCitation&, const GrokSearchCitation&) = default;
};

// The answer of one web or X search with the sources it cites.
struct GrokSearchResult {
    QString answer;                       // never empty
    QList<GrokSearchCitation> citations;  // in reply order, duplicates included

    // The text handed to the agent: the answer alone without citations; else the answer,
    // "\n\n---\nSources:\n" and one line "[n] <title or url> — <url>" per distinct url
    // (first occurrence wins, numbered from 1), lines joined with "\n".
    QString formatted() const;

    friend bool operator==(const GrokSearchResult&, const GrokSearchResult&) = default;
};

}  // namespace qn
