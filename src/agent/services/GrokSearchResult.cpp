/*
 * Turns a search result into one text, listing each cited address once below the answer.
 */
#include "agent/services/GrokSearchResult.h"

#include <QSet>
#include <QStringList>

namespace qn {

QString GrokSearchResult::formatted() const {
    if (citations.isEmpty()) return answer;
    QSet<QString> seen;
    QStringList lines;
    for (const GrokSearchCitation& citation : citations) {
        if (seen.contains(citation.url)) continue;
        seen.insert(citation.url);
        const QString& label = citation.title.isEmpty() ? citation.url : citation.title;
        // Numbered by the lines kept so far, not by citation position: urls a, a, b give [1] for a
        // and [2] for b.
        lines.append(QStringLiteral("[%1] ").arg(lines.size() + 1) + label + QStringLiteral(" \u2014 ") +
                     citation.url);
    }
    return answer + QStringLiteral("\n\n---\nSources:\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace qn
