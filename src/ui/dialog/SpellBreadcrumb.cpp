/*
 * Builds the breadcrumb's tier buttons from the card and folder lists, and tells whether a tier's
 * file reads as text. The two halves are separate: building the buttons touches no file, so the
 * content flag has to be filled in afterwards from the result of the file check.
 */
#include "ui/dialog/SpellBreadcrumb.h"

#include <QFile>
#include <QStringDecoder>

#include "spells/SpellTierStore.h"

namespace qn::ui {

namespace {

// The pointer leads into the caller's list and holds only while that list is alive and unchanged.
const FolderRecord* findFolder(const QList<FolderRecord>& folders, const QString& id) {
    for (const FolderRecord& f : folders)
        if (f.id == id) return &f;
    return nullptr;
}

SpellTierButton folderButton(const FolderRecord& f) {
    return {f.name.toLower(), QStringLiteral("folder"), SpellTier::folder(f.id), QStringLiteral("Folder: ") + f.name,
            false};
}

}  // namespace

QList<SpellTierButton> spellBreadcrumbButtons(const std::optional<QString>& currentCardID,
                                              const std::optional<QString>& contextFolderID,
                                              const OrderedCards& cards, const QList<FolderRecord>& folders) {
    QList<SpellTierButton> out;
    out.append({QStringLiteral("root"), QStringLiteral("tree"), SpellTier::root(), QStringLiteral("Root"), false});
    std::optional<CardSummary> card;
    // An id without a live card leaves `card` empty, so the context folder below still gets its
    // chance.
    if (currentCardID) card = cards.findLive(*currentCardID);
    if (card) {
        // The root button is already in the list; a card directly in the root folder therefore
        // yields just root and card.
        if (const FolderRecord* f = findFolder(folders, card->folderID); f && !f->isRoot) out.append(folderButton(*f));
        const bool untitled = card->title.isEmpty();
        out.append({untitled ? QStringLiteral("untitled") : card->title.toLower(), QStringLiteral("doc.text"),
                    SpellTier::card(card->id),
                    QStringLiteral("Card: ") + (untitled ? QStringLiteral("Untitled") : card->title), false});
    } else if (contextFolderID) {
        if (const FolderRecord* f = findFolder(folders, *contextFolderID); f && !f->isRoot) out.append(folderButton(*f));
    }
    return out;
}

bool tierHasContent(const SpellTierStore& store, const SpellTier& tier) {
    return tierFileHasContent(store.filePath(tier));
}

bool tierFileHasContent(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    // readAll gives back what it got before a failure, so a partly read file is told apart only by
    // the error state.
    if (file.error() != QFileDevice::NoError) return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when the result is converted to a QString. Without this variable
    // hasError would be asked before a byte was decoded.
    const QString text = decoder.decode(bytes);
    (void)text;
    return !decoder.hasError();
}

}  // namespace qn::ui
