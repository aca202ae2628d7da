#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace qn {

// The orders of the card list, in menu order.
enum class CardSortOrder { updatedDesc, createdDesc, titleAsc, favoritesFirst };

// The stored display text ("Title (A–Z)" with an en dash, ...).
QString rawValue(CardSortOrder order);
// The order for a stored text, matched exactly; nothing for any other text.
std::optional<CardSortOrder> cardSortOrderFromRaw(QStringView text);
const std::array<CardSortOrder, 4>& allCardSortOrders();

}  // namespace qn
