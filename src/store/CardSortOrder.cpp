/*
 * Turns a card order into its stored text and back, the way back by comparing with rawValue's text
 * for each listed order.
 */
#include "store/CardSortOrder.h"

namespace qn {

QString rawValue(CardSortOrder order) {
    switch (order) {
        case CardSortOrder::updatedDesc: return QStringLiteral("Updated (newest first)");
        case CardSortOrder::createdDesc: return QStringLiteral("Created (newest first)");
        case CardSortOrder::titleAsc: return QStringLiteral("Title (A\u2013Z)");
        case CardSortOrder::favoritesFirst: return QStringLiteral("Favorites first");
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return QString();
}

std::optional<CardSortOrder> cardSortOrderFromRaw(QStringView text) {
    for (CardSortOrder o : allCardSortOrders()) {
        if (text == rawValue(o)) return o;
    }
    return std::nullopt;
}

const std::array<CardSortOrder, 4>& allCardSortOrders() {
    // An order left out here would still get its text from rawValue, but cardSortOrderFromRaw
    // would not read it back.
    static const std::array<CardSortOrder, 4> all = {CardSortOrder::updatedDesc, CardSortOrder::createdDesc,
                                                     CardSortOrder::titleAsc, CardSortOrder::favoritesFirst};
    return all;
}

}  // namespace qn
