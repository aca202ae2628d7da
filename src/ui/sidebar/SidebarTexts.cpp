/*
 * Words what the sidebar and its trash sheet put on screen, with a few small rules beside it, in
 * functions that take plain values and keep no state between calls. Card titles in the delete and
 * block texts pass through the fallback for an empty title before they are set into the phrase.
 * Relative dates are the one involved part: the two moments are put in order, whole calendar
 * months are counted first, and the seconds between them decide when less than a month has passed.
 */
#include "ui/sidebar/SidebarTexts.h"

#include <QDate>

#include <algorithm>

#include "core/TextTrim.h"
#include "ui/WindowTitle.h"

namespace qn::ui::sidebar {

QString trimHorizontal(const QString& text) { return text::trimSpacesAndTabs(text); }

bool isSearchActive(const QString& query) { return !trimHorizontal(query).isEmpty(); }

QString displayTitle(const QString& title) { return title.isEmpty() ? QStringLiteral("Untitled") : title; }

// Swaps character for character, so the length stays the same and a Windows line break (two
// characters) leaves two spaces.
QString oneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return out;
}

// With a visible height of 600 a last row ending at 1200 is near and one ending at 1201 is not.
// The sum is done in 64 bits so that doubling a large height cannot overflow, and a negative
// height counts as 0.
bool nearTheEnd(int lastRowBottom, int visibleHeight) {
    return qint64(lastRowBottom) <= 2 * qint64(std::max(visibleHeight, 0));
}

QString resultsHeader(qsizetype count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" result") : QStringLiteral(" results"));
}

QString columnTitle(const std::optional<SidebarSelection>& selection, const QList<CardSummary>& stableCards) {
    const QString product = QString::fromLatin1(kProductName);
    if (!selection || !selection->isCard()) return product;
    for (const CardSummary& card : stableCards) {
        if (card.id == selection->id) return card.title + QStringLiteral(" — ") + product;
    }
    return product;
}

QString deleteCardMessage(const QString& title) {
    return QStringLiteral("Move \"") + displayTitle(title) + QStringLiteral("\" to Trash?");
}

QString deleteFolderMessage(const QString& name, qsizetype cardCount) {
    const QString cards = cardCount == 1 ? QStringLiteral("1 card") : QString::number(cardCount) + QStringLiteral(" cards");
    return QStringLiteral("Delete the folder \"") + name + QStringLiteral("\"? It holds ") + cards +
           QStringLiteral(". They stay in the notebook and are listed outside any folder, with its subfolders. "
                          "A deleted folder cannot be restored.");
}

std::optional<QString> folderNameToCreate(const QString& typed) {
    const QString name = trimHorizontal(typed);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

QString lockMenuTitle(const std::optional<ModelID>& lock) {
    if (!lock) return QStringLiteral("Lock model to…");
    return QStringLiteral("Locked to ") + lock->providerShortName() + QStringLiteral(" — change…");
}

QString blockFromText(const std::optional<QString>& cardTitle) {
    return QStringLiteral("Block from ") + (cardTitle ? displayTitle(*cardTitle) : QStringLiteral("Unknown Card"));
}

QString deletedText(const QDateTime& deletedAt, const QDateTime& now) {
    return QStringLiteral("Deleted ") + relativeDate(deletedAt, now);
}

namespace {

QString counted(qint64 n, const char* unit) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit) + (n == 1 ? QString() : QStringLiteral("s"));
}

// Whole calendar months from `a` to `b` (a <= b).
qint64 wholeMonths(const QDateTime& a, const QDateTime& b) {
    const QDate da = a.date();
    const QDate db = b.date();
    // 31 January to 1 March counts 2 by month numbers; 31 January plus 2 months is 31 March, past
    // the end, so one is taken off and 1 remains.
    qint64 months = (qint64(db.year()) - da.year()) * 12 + (db.month() - da.month());
    if (months > 0 && a.addMonths(int(months)) > b) --months;
    return std::max<qint64>(0, months);
}

}  // namespace

QString relativeDate(const QDateTime& then, const QDateTime& now) {
    // An invalid date on either side has no distance to tell, so deletedText reads "Deleted now"
    // for it.
    if (!then.isValid() || !now.isValid()) return QStringLiteral("now");
    const bool past = then <= now;
    // From here `from` is not after `to`, as wholeMonths needs; the direction lives on in `past`.
    // Local time makes the months those of the user's calendar.
    const QDateTime from = (past ? then : now).toLocalTime();
    const QDateTime to = (past ? now : then).toLocalTime();
    const auto phrase = [past](const QString& amount) {
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    };

    const qint64 months = wholeMonths(from, to);
    // Division drops the rest: 23 months are still "last year", 24 are "2 years ago".
    if (months >= 12) {
        const qint64 years = months / 12;
        if (years == 1) return past ? QStringLiteral("last year") : QStringLiteral("next year");
        return phrase(counted(years, "year"));
    }
    if (months >= 1) {
        if (months == 1) return past ? QStringLiteral("last month") : QStringLiteral("next month");
        return phrase(counted(months, "month"));
    }
    const qint64 seconds = from.secsTo(to);
    // Days are spans of 86400 seconds, not changes of date: 23 hours ago stays in hours even
    // across midnight, and 30 hours ago is "yesterday".
    const qint64 days = seconds / 86400;
    if (days >= 7) {
        const qint64 weeks = days / 7;
        if (weeks == 1) return past ? QStringLiteral("last week") : QStringLiteral("next week");
        return phrase(counted(weeks, "week"));
    }
    if (days >= 1) {
        if (days == 1) return past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow");
        return phrase(counted(days, "day"));
    }
    if (seconds >= 3600) return phrase(counted(seconds / 3600, "hour"));
    if (seconds >= 60) return phrase(counted(seconds / 60, "minute"));
    if (seconds >= 1) return phrase(counted(seconds, "second"));
    return QStringLiteral("now");
}

}  // namespace qn::ui::sidebar
