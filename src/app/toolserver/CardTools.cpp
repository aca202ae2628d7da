// card.read, card.list_recent, card.list_blocks, card.append_text, card.append_ansi,
// card.update_text, card.delete_block, card.create, card.update_title, card.delete,
// card.move_to_folder.

#include <QJsonArray>
#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// The longest piece of text that card.append_text puts into one block, as graphemePieces counts
// it. The tool's description names the same figure.
constexpr qsizetype kTextPieceLength = 10000;
// The longest preview that card.list_blocks gives for a block, as graphemePrefix counts it.
constexpr qsizetype kPreviewLength = 120;

// Turns a body that cannot be decoded into an empty list, so that the reading tools still answer.
// Use it for reading only: an edit that started from this empty list would save the card without
// its blocks.
QList<Block> decodedOrNone(const CardRecord& card) {
    try {
        return blocks(card.bodyJSON);
    } catch (const std::exception&) {
        return {};
    }
}

// These four keys are the ones that the description of card.list_recent promises to the model;
// change both together.
QJsonObject cardSummary(const CardSummary& card) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), card.id);
    o.insert(QStringLiteral("title"), card.title);
    o.insert(QStringLiteral("folder_id"), card.folderID);
    o.insert(QStringLiteral("updated_at"), isoDate(card.updatedAt));
    return o;
}

// The privacy check comes first, so a withheld card gives its stub before the record is looked up
// here. deletedAt is not examined, unlike in app.select_card.
QString cardRead(const ToolContext& ctx, const QJsonObject& args) {
    const QString id = requireStrings(args, {"id"}, QStringLiteral("id")).at(0);
    if (withheld(ctx, id)) return redactedCardStub(id);
    const auto card = findCard(ctx, id);
    // cardNotFound must not return, because the lines below dereference the card.
    if (!card) cardNotFound(id);
    QJsonObject o;
    o.insert(QStringLiteral("id"), card->id);
    o.insert(QStringLiteral("title"), card->title);
    o.insert(QStringLiteral("folder_id"), card->folderID);
    // A body that cannot be decoded counts as 0 blocks, while body_text still comes from the
    // record's own column. The cast picks one of QJsonValue's number constructors, between which a
    // qsizetype can be ambiguous.
    o.insert(QStringLiteral("block_count"), static_cast<qint64>(decodedOrNone(*card).size()));
    o.insert(QStringLiteral("body_text"), card->bodyText);
    o.insert(QStringLiteral("created_at"), isoDate(card->createdAt));
    o.insert(QStringLiteral("updated_at"), isoDate(card->updatedAt));
    return AppMCPServer::jsonString(o);
}

QString cardListRecent(const ToolContext& ctx, const QJsonObject& args) {
    // Without a limit 20 cards are asked for; 1 and 200 are the bounds for a given one.
    const qint64 limit = integerArg(args, QStringLiteral("limit"), 1, 200).value_or(20);
    // A cloud model sees no private card; that is decided in the query.
    QList<CardSummary> cards;
    try {
        cards = ctx.db->fetchRecentCardSummaries(limit, !ctx.backendIsLocal());
    } catch (const std::exception&) {
        // An unreadable card table lists as empty; nothing is written.
    }
    QJsonArray out;
    for (const CardSummary& card : cards) out.append(cardSummary(card));
    return AppMCPServer::jsonString(out);
}

// Gives the block ids that card.update_text and card.delete_block take. The order of checks is
// that of card.read: the stub for a withheld card, then the error for an unknown one. A body that
// cannot be decoded lists as [].
QString cardListBlocks(const ToolContext& ctx, const QJsonObject& args) {
    const QString id = requireStrings(args, {"card_id"}, QStringLiteral("card_id")).at(0);
    if (withheld(ctx, id)) return redactedCardStub(id);
    const auto card = findCard(ctx, id);
    if (!card) cardNotFound(id);
    QJsonArray out;
    for (const Block& block : decodedOrNone(*card)) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), block.id);
        o.insert(QStringLiteral("type"), rawValue(block.type));
        o.insert(QStringLiteral("preview"), graphemePrefix(block.data.textValue(), kPreviewLength));
        out.append(o);
    }
    return AppMCPServer::jsonString(out);
}

// Cuts the text before the edit begins and appends the pieces in order within one edit. A text of
// 25000 characters becomes blocks of 10000, 10000 and 5000, and the answer is "ok (3 blocks)".
QString cardAppendText(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"card_id", "text"}, QStringLiteral("card_id or text"));
    const QStringList pieces = graphemePieces(a.at(1), kTextPieceLength);
    editLiveCard(ctx, a.at(0), [&](CardRecord&, QList<Block>& list) {
        for (const QString& piece : pieces) list.append(newBlock(BlockType::Text, piece));
    });
    // The count is told only when the text was split; a single block answers plain "ok".
    if (pieces.size() < 2) return QStringLiteral("ok");
    return QStringLiteral("ok (%1 blocks)").arg(pieces.size());
}

// Written escape notations for the escape character, replaced in this order.
QString withEscapes(QString content) {
    // The doubled backslashes make these the written notations, not the character itself: the text
    // \x1b[31m becomes the escape character followed by [31m. The replacement is case-sensitive,
    // hence both spellings of the hexadecimal forms. A real escape character already in the
    // content stays as it is.
    static const char* const notations[] = {"\\033", "\\x1b", "\\x1B", "\\e", "\\u001b", "\\u001B"};
    for (const char* notation : notations) content.replace(QLatin1String(notation), QString(QChar(0x1B)));
    return content;
}

// The content goes into one block whatever its length; the splitting of card.append_text does not
// apply here.
QString cardAppendAnsi(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"card_id", "content"}, QStringLiteral("card_id or content"));
    const QString converted = withEscapes(a.at(1));
    editLiveCard(ctx, a.at(0),
                 [&](CardRecord&, QList<Block>& list) { list.append(newBlock(BlockType::Ansi, converted)); });
    return QStringLiteral("ok");
}

// Unlike card.delete_block, this treats an unknown block id as an error, so the model learns that
// its text was not stored.
QString cardUpdateText(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a =
        requireStrings(args, {"card_id", "block_id", "text"}, QStringLiteral("card_id, block_id, or text"));
    const QString& blockID = a.at(1);
    const QString missing = QStringLiteral("block not found: ") + blockID;
    editLiveCard(
        ctx, a.at(0),
        [&](CardRecord&, QList<Block>& list) {
            for (Block& block : list) {
                if (block.id != blockID) continue;
                // Swaps the type and data but keeps the id, artifact and metadata, so references
                // to the block by its id still hold. The new block is complete before the
                // assignment, so reading the old fields here is sound.
                block = Block{block.id, BlockType::Text, BlockData::text(a.at(2)), block.artifactID, block.metadata};
                return;
            }
            // Reached only when no block has the id, since a match returns from the lambda above.
            fail(missing);
        },
        missing);
    return QStringLiteral("ok");
}

// An id that no block of the card has removes nothing and still answers "ok", so repeating a
// deletion gives the same answer.
QString cardDeleteBlock(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"card_id", "block_id"}, QStringLiteral("card_id or block_id"));
    editLiveCard(ctx, a.at(0), [&](CardRecord&, QList<Block>& list) {
        list.removeIf([&](const Block& b) { return b.id == a.at(1); });
    });
    return QStringLiteral("ok");
}

// Tries the selected folder, then the folder of the card on show, then "root". A shown card whose
// record is not found also ends at "root".
QString defaultFolder(const ToolContext& ctx) {
    if (auto folder = ctx.activeFolderID()) return *folder;
    if (auto cardID = ctx.activeCardID()) {
        if (auto card = findCard(ctx, *cardID)) return card->folderID;
    }
    return QStringLiteral("root");
}

// Where a new card goes, and what the result says when that is not the folder asked for.
struct Placement {
    QString folder;
    std::optional<QString> warning;
};

// The requested id is tried as a folder first and as a card second. For the id of a card lying in
// folder "work", the new card goes to "work" with a warning; an id that is neither falls back to
// the default folder, also with a warning. Leaving the id out gives no warning.
Placement placeNewCard(const ToolContext& ctx, const QString& requested) {
    if (requested.isEmpty()) return {defaultFolder(ctx), std::nullopt};
    if (folderAccepts(ctx, requested)) return {requested, std::nullopt};
    if (auto card = findCard(ctx, requested)) {
        return {card->folderID,
                QStringLiteral("folder_id was a card id, not a folder id. Placed the new card in its parent folder ") +
                    card->folderID + QStringLiteral(".")};
    }
    const QString folder = defaultFolder(ctx);
    return {folder, QStringLiteral("folder_id '") + requested +
                        QStringLiteral("' does not exist; placed the new card in folder ") + folder +
                        QStringLiteral(".")};
}

QString cardCreate(const ToolContext& ctx, const QJsonObject& args) {
    // The title as the title field would keep it; nothing left of it: the default title.
    const std::optional<QString> given = stringArg(args, QStringLiteral("title"));
    // A title that was not given becomes "Untitled" without a note, as nothing of the caller's was
    // changed.
    ToolTitle title = given ? toolTitle(*given) : ToolTitle{QStringLiteral("Untitled"), std::nullopt};
    // Only a given title can be empty here. The note set below replaces any that toolTitle made.
    if (title.stored.isEmpty()) {
        title.stored = QStringLiteral("Untitled");
        title.note = QStringLiteral("the title held nothing but spaces: the card is called \"Untitled\"");
    }
    const QString text = stringArg(args, QStringLiteral("text")).value_or(QString());
    const QString requested = stringArg(args, QStringLiteral("folder_id")).value_or(QString());

    // The card starts with exactly one text block, even when no text was given, and the same text
    // is stored as its plain body text.
    const QList<Block> body{newBlock(BlockType::Text, text)};
    // Read once, so that the record's two times are equal.
    const QDateTime now = Clock::now();
    // The values are positional and must follow the field order of CardRecord. The folder, the
    // second empty string, stays blank until the insert's callback fills it in.
    CardRecord card{ULID::generate(), QString(), title.stored, bodyJSON(body), text,  std::nullopt,
                    std::nullopt,     now,       now,          false,          false, std::nullopt};
    // The folder is chosen in the insert's transaction: one trashed or deleted for good by
    // another program while the write waited for its lock counts as unknown.
    Placement placed;
    try {
        // Dereferencing is sound because this callback always returns a filled optional. `placed`
        // is set from inside the insert and declared outside it, as the result below needs its
        // folder and warning.
        card = *writeCard(ctx, [&](AppDatabase& db) {
            return std::optional(db.insertCard(card, [&](CardRecord& placing) {
                placed = placeNewCard(ctx, requested);
                placing.folderID = placed.folder;
            }));
        });
    } catch (const std::exception& e) {
        // writeFailed must not return: the lines after it report the card as created.
        writeFailed(QStringLiteral("the new card"), e);
    }
    // Comes after the write has succeeded, so a failed insert announces no change.
    ctx.cardsMutated();

    QJsonObject o;
    o.insert(QStringLiteral("id"), card.id);
    // Reports the folder actually chosen, which can differ from the one asked for; "warning" then
    // says why.
    o.insert(QStringLiteral("folder_id"), placed.folder);
    o.insert(QStringLiteral("title"), title.stored);
    if (title.note) o.insert(QStringLiteral("title_note"), *title.note);
    if (placed.warning) o.insert(QStringLiteral("warning"), *placed.warning);
    return AppMCPServer::jsonString(o);
}

// The answer carries the note when toolTitle made one, so the model learns that the stored title
// differs from what it sent. The blocks are left alone.
QString cardUpdateTitle(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"card_id", "title"}, QStringLiteral("card_id or title"));
    const ToolTitle title = toolTitle(a.at(1));
    editLiveCard(ctx, a.at(0), [&](CardRecord& card, QList<Block>&) { card.title = title.stored; });
    return title.note ? QStringLiteral("ok (") + *title.note + QStringLiteral(")") : QStringLiteral("ok");
}

QString cardDelete(const ToolContext& ctx, const QJsonObject& args) {
    const QString id = requireStrings(args, {"card_id"}, QStringLiteral("card_id")).at(0);
    // Judged in the trashing's transaction: a card another program trashed or deleted for
    // good while the write waited for its lock is not found, and nothing is written.
    std::optional<CardRecord> trashed;
    try {
        // An empty result means that no live card has this id; that is no exception, so it is told
        // apart from a failed write below.
        trashed = writeCard(ctx, [&](AppDatabase& db) { return db.softDeleteLiveCard(id, Clock::now()); });
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("card ") + id, e);
    }
    // Stands outside the try, so that its error is not reworded as a failed write, and before
    // cardsMutated, so that no change is announced when nothing was trashed.
    if (!trashed) cardNotFound(id);
    ctx.cardsMutated();
    return QStringLiteral("ok");
}

QString cardMoveToFolder(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"card_id", "folder_id"}, QStringLiteral("card_id or folder_id"));
    // This early check turns down an unknown folder before any edit begins; the check inside the
    // edit is the one that decides.
    if (!folderAccepts(ctx, a.at(1))) folderNotFound(a.at(1));
    editLiveCard(ctx, a.at(0), [&](CardRecord& card, QList<Block>&) {
        // Judged again under the write lock: the folder may have gone while the write waited.
        if (!folderAccepts(ctx, a.at(1))) folderNotFound(a.at(1));
        card.folderID = a.at(1);
    });
    return QStringLiteral("ok");
}

}  // namespace

// The required names of each schema match those that the tool's function demands through
// requireStrings; keep the two in step. card.list_recent and card.create require nothing and fill
// in defaults instead.
void registerCardTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(tool(QStringLiteral("card.read"), QStringLiteral("Read a card's metadata and body text by ID."),
                             s({{"id", F::String}}, {"id"}), ctx, cardRead));
    server.registerTool(tool(
        QStringLiteral("card.list_recent"),
        QStringLiteral("List recent cards ordered by last updated. Returns [{id, title, folder_id, updated_at}]."),
        s({{"limit", F::Integer}}, {}), ctx, cardListRecent));
    server.registerTool(tool(QStringLiteral("card.list_blocks"),
                             QStringLiteral("List blocks in a card with their IDs, types, and text previews."),
                             s({{"card_id", F::String}}, {"card_id"}), ctx, cardListBlocks));
    // The figure in this description repeats kTextPieceLength and must change with it.
    server.registerTool(tool(QStringLiteral("card.append_text"),
                             QStringLiteral("Append a text block to a card. Content longer than 10 000 characters is "
                                            "automatically split into multiple sequential blocks so the full text is "
                                            "preserved."),
                             s({{"card_id", F::String}, {"text", F::String}}, {"card_id", "text"}), ctx,
                             cardAppendText));
    server.registerTool(tool(
        QStringLiteral("card.append_ansi"),
        QStringLiteral("Append ANSI-coloured art or text to a card. Use \\u001b as the escape character in SGR codes "
                       "(e.g. \\u001b[35m magenta, \\u001b[36m cyan, \\u001b[33m yellow/gold, \\u001b[1m bold, "
                       "\\u001b[0m reset)."),
        s({{"card_id", F::String}, {"content", F::String}}, {"card_id", "content"}), ctx, cardAppendAnsi));
    server.registerTool(tool(QStringLiteral("card.update_text"),
                             QStringLiteral("Replace the text content of an existing text block."),
                             s({{"card_id", F::String}, {"block_id", F::String}, {"text", F::String}},
                               {"card_id", "block_id", "text"}),
                             ctx, cardUpdateText));
    server.registerTool(tool(QStringLiteral("card.delete_block"),
                             QStringLiteral("Remove a block from a card by block ID."),
                             s({{"card_id", F::String}, {"block_id", F::String}}, {"card_id", "block_id"}), ctx,
                             cardDeleteBlock));
    // No field is required: the title falls back to "Untitled", the text to an empty block and the
    // folder to defaultFolder.
    server.registerTool(tool(QStringLiteral("card.create"),
                             QStringLiteral("Create a new card. Omit folder_id to place it alongside the active card. "
                                            "Returns the new card's id."),
                             s({{"title", F::String}, {"folder_id", F::String}, {"text", F::String}}, {}), ctx,
                             cardCreate));
    server.registerTool(tool(QStringLiteral("card.update_title"), QStringLiteral("Rename a card."),
                             s({{"card_id", F::String}, {"title", F::String}}, {"card_id", "title"}), ctx,
                             cardUpdateTitle));
    server.registerTool(tool(QStringLiteral("card.delete"),
                             QStringLiteral("Soft-delete a card (sets deleted_at; recoverable)."),
                             s({{"card_id", F::String}}, {"card_id"}), ctx, cardDelete));
    server.registerTool(tool(QStringLiteral("card.move_to_folder"), QStringLiteral("Move a card to a different folder."),
                             s({{"card_id", F::String}, {"folder_id", F::String}}, {"card_id", "folder_id"}), ctx,
                             cardMoveToFolder));
}

}  // namespace qn::tools
