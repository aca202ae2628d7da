/*
 * Holds the icons a user can choose from and finds them by category, by keyword or by recent use.
 * Two fixed tables carry the data: one groups icons by category, the other maps search keywords to
 * icons. They are independent, so an icon added to one does not appear in the other. Both are
 * built at first use and then shared by reference. Recent icons are not kept here: the caller
 * passes the stored comma-separated string in and gets the new one back.
 */
#include "ui/blocks/IconCatalog.h"

#include <QSet>
#include <algorithm>

namespace qn::ui::icons {

namespace {

// An icon is a string, not a character: it may have several code points, such as a sign followed
// by U+FE0F, which asks for the emoji form, or two regional letters that make one flag.
QStringList fromUtf8(std::initializer_list<const char8_t*> items) {
    QStringList out;
    for (const char8_t* s : items) out.append(QString::fromUtf8(s));
    return out;
}

struct Category {
    QString name;
    QStringList icons;
};

// The order of the rows is the order of the categories, and the order within a row is that of its
// icons. An icon may stand in more than one row: U+1F4A1 is in both "Work" and "Ideas".
const QList<Category>& categories() {
    // A function-local static is initialized once, even with several threads calling, and lives
    // until the program ends, so the returned reference stays valid.
    static const QList<Category> table{
        {QStringLiteral("Status"), fromUtf8({u8"\U00002713", u8"\U00002717", u8"\U000026A0\U0000FE0F", u8"\U00002139\U0000FE0F", u8"\U0001F4CC", u8"\U0001F6A9", u8"\U0001F512", u8"\U0001F513", u8"\U00002753", u8"\U00002757", u8"\U00002B50", u8"\U0001F525", u8"\U0001F4AF", u8"\U000023F3", u8"\U0001F504", u8"\U00002705", u8"\U0000274C", u8"\U0001F7E2", u8"\U0001F7E1", u8"\U0001F534"})},
        {QStringLiteral("Places"), fromUtf8({u8"\U0001F5FA\U0000FE0F", u8"\U0001F4CD", u8"\U0001F9ED", u8"\U00002708\U0000FE0F", u8"\U0001F697", u8"\U0001F682", u8"\U0001F6A2", u8"\U0001F3E8", u8"\U0001F310", u8"\U000026F0\U0000FE0F", u8"\U0001F30A", u8"\U0001F333", u8"\U0001F3D9\U0000FE0F", u8"\U0001F3D6\U0000FE0F", u8"\U0001F305", u8"\U0001F3D4\U0000FE0F"})},
        {QStringLiteral("Work"), fromUtf8({u8"\U0001F4CB", u8"\U0001F4CA", u8"\U0001F4C8", u8"\U0001F4C9", u8"\U0001F4BC", u8"\U0001F5D3\U0000FE0F", u8"\U000023F0", u8"\U0001F4A1", u8"\U0001F5A5\U0000FE0F", u8"\U0001F4E7", u8"\U0001F4DE", u8"\U0001F91D", u8"\U0001F465", u8"\U0001F3AF", u8"\U0001F4DD", u8"\U0001F511", u8"\U0001F4B0", u8"\U0001F4E6"})},
        {QStringLiteral("Ideas"), fromUtf8({u8"\U0001F4A1", u8"\U0001F9E0", u8"\U00002728", u8"\U0001F331", u8"\U0001F52D", u8"\U0001F3A8", u8"\U0001F3AD", u8"\U0001F4DA", u8"\U0001F52C", u8"\U0001F4AC", u8"\U0001F5E3\U0000FE0F", u8"\U0001F4AD", u8"\U0001F308", u8"\U0001F3B2", u8"\U0001F9E9", u8"\U000026A1"})},
        {QStringLiteral("Goals"), fromUtf8({u8"\U0001F3AF", u8"\U0001F3C6", u8"\U0001F947", u8"\U0001F680", u8"\U0001F4AA", u8"\U000026A1", u8"\U0001F51D", u8"\U0001F4D0", u8"\U0001F9D7", u8"\U0001F3C1", u8"\U0001F3AA", u8"\U0001F31F", u8"\U0001F6E4\U0000FE0F", u8"\U00002726", u8"\U000027A1\U0000FE0F", u8"\U00002B06\U0000FE0F"})},
        {QStringLiteral("World"), fromUtf8({u8"\U0001F30D", u8"\U0001F30E", u8"\U0001F30F", u8"\U0001F1FA\U0001F1F3", u8"\U0001F91D", u8"\U00002764\U0000FE0F", u8"\U0001F54A\U0000FE0F", u8"\U0001F310", u8"\U0001F3DB\U0000FE0F", u8"\U00002696\U0000FE0F", u8"\U0001F4F0", u8"\U0001F33F", u8"\U0000267B\U0000FE0F", u8"\U00002600\U0000FE0F", u8"\U0001F319"})},
        {QStringLiteral("Symbols"), fromUtf8({u8"\U00002726", u8"\U00002605", u8"\U00002606", u8"\U00002192", u8"\U00002190", u8"\U00002191", u8"\U00002193", u8"\U00002197", u8"\U00002199", u8"\U000025C6", u8"\U000025CF", u8"\U000025CB", u8"\U000025A0", u8"\U000025A1", u8"\U000025B6", u8"\U000025C0", u8"\U000025B2", u8"\U000025BC", u8"\U00002666", u8"\U00002727", u8"\U0000221E", u8"\U000000A7", u8"\U000000B6"})},
    };
    return table;
}

}  // namespace

const QStringList& categoryOrder() {
    // Taken from the table rather than listed again, so a new category shows up here without a
    // second edit.
    static const QStringList order = [] {
        QStringList names;
        for (const Category& c : categories()) names.append(c.name);
        return names;
    }();
    return order;
}

// The name must match exactly, including case, as categoryOrder returns it. An unknown name gives
// an empty list.
QStringList categoryIcons(const QString& category) {
    for (const Category& c : categories()) {
        if (c.name == category) return c.icons;
    }
    return {};
}

// Pairs of a lower-case keyword and its icons, sorted by keyword. Some icons here belong to no
// category, for example U+1F4D6 under "book", so a search can return more than the categories
// show.
const QList<QPair<QString, QStringList>>& searchIndex() {
    static const QList<QPair<QString, QStringList>> index = [] {
        // Rows may be added anywhere, since the list is sorted below. Within a row the order
        // matters: searchResults returns the icons in it.
        QList<QPair<QString, QStringList>> entries{
            {QStringLiteral("star"), fromUtf8({u8"\U00002605", u8"\U00002606", u8"\U00002B50", u8"\U0001F31F", u8"\U00002726"})},
            {QStringLiteral("check"), fromUtf8({u8"\U00002713", u8"\U00002705"})},
            {QStringLiteral("cross"), fromUtf8({u8"\U00002717", u8"\U0000274C"})},
            {QStringLiteral("map"), fromUtf8({u8"\U0001F5FA\U0000FE0F", u8"\U0001F4CD", u8"\U0001F9ED"})},
            {QStringLiteral("pin"), fromUtf8({u8"\U0001F4CD", u8"\U0001F4CC", u8"\U0001F6A9"})},
            {QStringLiteral("flag"), fromUtf8({u8"\U0001F6A9", u8"\U0001F3C1"})},
            {QStringLiteral("fire"), fromUtf8({u8"\U0001F525"})},
            {QStringLiteral("lock"), fromUtf8({u8"\U0001F512", u8"\U0001F513", u8"\U0001F511"})},
            {QStringLiteral("arrow"), fromUtf8({u8"\U00002192", u8"\U00002190", u8"\U00002191", u8"\U00002193", u8"\U00002197", u8"\U00002199", u8"\U000027A1\U0000FE0F", u8"\U00002B06\U0000FE0F"})},
            {QStringLiteral("warning"), fromUtf8({u8"\U000026A0\U0000FE0F", u8"\U00002757", u8"\U00002753"})},
            {QStringLiteral("travel"), fromUtf8({u8"\U00002708\U0000FE0F", u8"\U0001F697", u8"\U0001F682", u8"\U0001F6A2", u8"\U0001F9ED"})},
            {QStringLiteral("plane"), fromUtf8({u8"\U00002708\U0000FE0F"})},
            {QStringLiteral("car"), fromUtf8({u8"\U0001F697"})},
            {QStringLiteral("work"), fromUtf8({u8"\U0001F4BC", u8"\U0001F4CB", u8"\U0001F4CA", u8"\U0001F5D3\U0000FE0F", u8"\U0001F4E7"})},
            {QStringLiteral("idea"), fromUtf8({u8"\U0001F4A1", u8"\U0001F9E0", u8"\U00002728"})},
            {QStringLiteral("goal"), fromUtf8({u8"\U0001F3AF", u8"\U0001F3C6", u8"\U0001F680"})},
            {QStringLiteral("heart"), fromUtf8({u8"\U00002764\U0000FE0F"})},
            {QStringLiteral("world"), fromUtf8({u8"\U0001F30D", u8"\U0001F30E", u8"\U0001F30F", u8"\U0001F310"})},
            {QStringLiteral("book"), fromUtf8({u8"\U0001F4DA", u8"\U0001F4D6", u8"\U0001F4DD"})},
            {QStringLiteral("time"), fromUtf8({u8"\U000023F0", u8"\U000023F3", u8"\U0001F5D3\U0000FE0F"})},
            {QStringLiteral("green"), fromUtf8({u8"\U0001F7E2", u8"\U0001F331", u8"\U0000267B\U0000FE0F"})},
            {QStringLiteral("red"), fromUtf8({u8"\U0001F534", u8"\U0000274C", u8"\U0001F525"})},
            {QStringLiteral("money"), fromUtf8({u8"\U0001F4B0"})},
            {QStringLiteral("people"), fromUtf8({u8"\U0001F465", u8"\U0001F91D", u8"\U0001F5E3\U0000FE0F"})},
            {QStringLiteral("rocket"), fromUtf8({u8"\U0001F680"})},
            {QStringLiteral("brain"), fromUtf8({u8"\U0001F9E0"})},
            {QStringLiteral("sparkle"), fromUtf8({u8"\U00002728", u8"\U00002B50", u8"\U00002726", u8"\U00002605"})},
            {QStringLiteral("circle"), fromUtf8({u8"\U000025CF", u8"\U000025CB", u8"\U0001F7E2", u8"\U0001F7E1", u8"\U0001F534"})},
            {QStringLiteral("square"), fromUtf8({u8"\U000025A0", u8"\U000025A1"})},
            {QStringLiteral("triangle"), fromUtf8({u8"\U000025B2", u8"\U000025BC", u8"\U000025B6", u8"\U000025C0"})},
            {QStringLiteral("infinity"), fromUtf8({u8"\U0000221E"})},
            {QStringLiteral("globe"), fromUtf8({u8"\U0001F310", u8"\U0001F30D", u8"\U0001F30E", u8"\U0001F30F"})},
            {QStringLiteral("sun"), fromUtf8({u8"\U00002600\U0000FE0F", u8"\U0001F305"})},
            {QStringLiteral("moon"), fromUtf8({u8"\U0001F319"})},
            {QStringLiteral("mountain"), fromUtf8({u8"\U000026F0\U0000FE0F", u8"\U0001F3D4\U0000FE0F"})},
            {QStringLiteral("ocean"), fromUtf8({u8"\U0001F30A", u8"\U0001F3D6\U0000FE0F"})},
            {QStringLiteral("tree"), fromUtf8({u8"\U0001F333", u8"\U0001F331"})},
            {QStringLiteral("trophy"), fromUtf8({u8"\U0001F3C6", u8"\U0001F947"})},
            {QStringLiteral("clock"), fromUtf8({u8"\U000023F0", u8"\U000023F3"})},
            {QStringLiteral("email"), fromUtf8({u8"\U0001F4E7"})},
            {QStringLiteral("phone"), fromUtf8({u8"\U0001F4DE"})},
            {QStringLiteral("chart"), fromUtf8({u8"\U0001F4CA", u8"\U0001F4C8", u8"\U0001F4C9"})},
            {QStringLiteral("diamond"), fromUtf8({u8"\U00002666", u8"\U000025C6"})},
            {QStringLiteral("info"), fromUtf8({u8"\U00002139\U0000FE0F"})},
            {QStringLiteral("recycle"), fromUtf8({u8"\U0000267B\U0000FE0F"})},
            {QStringLiteral("peace"), fromUtf8({u8"\U0001F54A\U0000FE0F"})},
            {QStringLiteral("balance"), fromUtf8({u8"\U00002696\U0000FE0F"})},
        };
        // Fixes the order of search results whatever the order of the rows above. No keyword
        // occurs twice, so it does not matter that std::sort may swap equal entries.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return entries;
    }();
    return index;
}

// Collects the icons of each keyword that contains the query, in keyword order and each icon once.
// For "ar", "sparkle" comes before "star" and shares three icons with it, so "star" adds only the
// other two of its five.
QStringList searchResults(const QString& query) {
    QStringList out;
    QSet<QString> seen;
    for (const auto& [keyword, found] : searchIndex()) {
        // The match is case-sensitive and the keywords are lower case, so the caller has to pass
        // lower case: "Star" finds nothing. An empty query is contained in every keyword and
        // returns the whole index.
        if (!keyword.contains(query)) continue;
        for (const QString& icon : found) {
            // The list keeps the order of first finds, which the set cannot; the set only makes
            // this test quick.
            if (seen.contains(icon)) continue;
            seen.insert(icon);
            out.append(icon);
        }
    }
    return out;
}

QStringList recentIcons(const QString& raw) {
    if (raw.isEmpty()) return {};
    // Skipping empty parts means that "a,,b" gives two icons and a stray comma never becomes a
    // blank one. The list is not shortened here; only recordRecent applies the limit.
    return raw.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Moves the icon to the front and returns the string to store: "a,b,c" with "b" becomes "b,a,c".
// The newest comes first, so the loop below drops the oldest from the end.
QString recordRecent(const QString& raw, const QString& icon) {
    QStringList list = recentIcons(raw);
    // Removing before prepending keeps a repeated choice from filling the list with copies or
    // pushing another icon out.
    list.removeAll(icon);
    list.prepend(icon);
    while (list.size() > kMaxRecent) list.removeLast();
    // The comma is the separator recentIcons splits at, so an icon must not contain one; none in
    // the tables does.
    return list.join(QLatin1Char(','));
}

}  // namespace qn::ui::icons
