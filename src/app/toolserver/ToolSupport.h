#pragma once

// What the in-app tool handlers share: the context they hold, argument reading, the
// error texts, JSON and date forms, character counting and the private-card rule.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "app/toolserver/AppMCPServer.h"
#include "blocks/Block.h"
#include "config/Creds.h"
#include "core/Error.h"
#include "mcp/MCPServerTool.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "store/UntilUnlocked.h"
#include "store/Blobs.h"
#include "store/UnusedBlobs.h"

namespace qn::tools {

// Everything a handler may reach. Shared (read-only) by every handler of one registry.
struct ToolContext {
    std::shared_ptr<AppDatabase> db;
    SpellTierStore spellStore;
    AppMCPCallbacks callbacks;
    AppMCPServerSeams seams;

    // The callbacks, with the empty ones answered safely. The announcements swallow
    // whatever the application's callback throws: the write they report has already
    // happened.
    void mutated() const;
    // After a call's card writes (each reported by writeCard): onMutation for an
    // application that does not follow card writes one by one (onCardWritten empty);
    // nothing otherwise.
    void cardsMutated() const;
    // After a spell tier file was written: mutated(), then onSpellTierWritten.
    void spellTierWritten() const;
    bool backendIsLocal() const;
    MapSettings mapSettings() const;
    std::optional<QString> activeCardID() const;
    std::optional<QString> activeFolderID() const;
};
using Context = std::shared_ptr<const ToolContext>;

// A synchronous handler body; wrapped into the registry's coroutine form by tool(), which
// runs it through untilUnlocked: called again when its one write met the notebook's lock
// and wrote nothing. A body with several transactions is not repeated once one committed
// (its failure is the call's); a handler that must wait before each of them is an
// AsyncHandler that runs each through untilUnlocked.
using SyncHandler = std::function<QString(const ToolContext&, const QJsonObject&)>;

MCPServerTool tool(const QString& name, const QString& description, QByteArray schema, Context ctx,
                   SyncHandler body);

// A handler body that waits (network, location): runs as a coroutine on the caller's
// thread, whose event loop keeps running meanwhile.
using AsyncHandler = std::function<QCoro::Task<QString>(Context, QJsonObject)>;

MCPServerTool asyncTool(const QString& name, const QString& description, QByteArray schema, Context ctx,
                        AsyncHandler body);

// The tools' writes wait for another program's lock through untilUnlocked
// (store/UntilUnlocked.h).
using qn::untilUnlocked;

// ---- arguments -----------------------------------------------------------------------

// The text of a member that is a JSON string (the empty one included); nothing for any
// other value or a missing member.
std::optional<QString> stringArg(const QJsonObject& args, const QString& name);
// The integer of a member that is a JSON number with an integral value, clamped to
// [lo, hi]; nothing for anything else.
std::optional<qint64> integerArg(const QJsonObject& args, const QString& name, qint64 lo, qint64 hi);
// The texts of the named members; throws "missing argument: <list>" when any of them
// is not a JSON string.
QStringList requireStrings(const QJsonObject& args, std::initializer_list<const char*> names, const QString& list);

// ---- errors --------------------------------------------------------------------------

// Throws MCPError::transportError with the text: the model reads it as the error result.
[[noreturn]] void fail(const QString& text);
[[noreturn]] void cardNotFound(const QString& id);
[[noreturn]] void folderNotFound(const QString& id);
// A write the database refused.
[[noreturn]] void writeFailed(const QString& what, const std::exception& e);

// ---- results -------------------------------------------------------------------------

// ISO 8601 UTC with whole seconds and "Z".
QString isoDate(const QDateTime& when);
// The first `count` user-perceived characters (grapheme clusters) of the text.
QString graphemePrefix(const QString& text, qsizetype count);
// The text cut from its start into pieces of at most `count` grapheme clusters; the
// empty text gives one empty piece.
QStringList graphemePieces(const QString& text, qsizetype count);

// ---- cards and folders ---------------------------------------------------------------

// The card row, trashed or not; nothing when it is missing or cannot be read.
std::optional<CardRecord> findCard(const ToolContext& ctx, const QString& id);

// A card as a tool found it before it waited (the network, another program's lock): a
// write after the wait lands only while the card is live, or still in the trash it was in
// then. One moved to the trash or deleted for good meanwhile is "card not found: <id>",
// judged in the write's own transaction, and nothing is written.
struct SeenCard {
    QString id;
    std::optional<QDateTime> trashedAt;  // nothing: the card was live
};
// The card as it is now; "card not found: <id>" when it is missing or cannot be read.
SeenCard seeCard(const ToolContext& ctx, const QString& id);
// Whether the card as stored now may take the write of a tool that saw it as `seen`.
bool stillAsSeen(const CardRecord& now, const SeenCard& seen);
// The folder row when it exists and is not in the trash; nothing otherwise.
std::optional<FolderRecord> findLiveFolder(const ToolContext& ctx, const QString& id);
// True when a card may be placed in the folder of that id: a live folder, or the
// notebook's root ("root"), which always exists.
bool folderAccepts(const ToolContext& ctx, const QString& id);

// True when the card's content must be withheld from the current backend: the backend
// is not local and the card (or one of its folders) is private. When the check itself
// fails the card is withheld.
bool withheld(const ToolContext& ctx, const QString& cardID);
// {"id":<id>,"title":"(private)","body_text":null,"error":"private-card-cloud-blocked"}
QString redactedCardStub(const QString& id);

// Every write of a card the tools make goes through here. `write` makes one write of one
// card and returns the record it committed (nothing when it wrote nothing: no such card);
// the written record and its revision then go to onCardWritten, which is how the
// application's card list follows the tools' writes. What `write` throws passes through,
// and nothing is reported.
//
// The write is made at once, on the tool's thread, in a transaction of its own: the
// tool's result says what was written, so it cannot wait behind the user's unwritten
// changes of the card. Nothing is lost either way: an edit reads the stored card in the
// same transaction as it writes it back, and the editors' saves merge their changes into
// the card as stored when they land.
std::optional<CardRecord> writeCard(const ToolContext& ctx,
                                    const std::function<std::optional<CardRecord>(AppDatabase&)>& write);
// The same for one write of several cards (each reported with that write's revision);
// nothing when it wrote nothing.
std::optional<QList<CardRecord>> writeCards(
    const ToolContext& ctx, const std::function<std::optional<QList<CardRecord>>(AppDatabase&)>& write);

// One change of a card as the caller saw it (SeenCard), with the artifacts its blocks now
// show, in one transaction through writeCard (AppDatabase's read-modify-write). A card no
// longer as seen, or missing: "card not found: <id>"; a body that cannot be decoded:
// `undecodable` is called, which throws the tool's answer (by default the error "the
// blocks of card <id> cannot be read; nothing was changed"); any other refused write: the
// error "could not save card <id>: ...". The tool errors `edit` throws (fail()) and what
// is no std::exception pass through; either way nothing is written, artifacts included.
// Calls cardsMutated() after the write.
struct SeenCardEdit {
    std::function<void(CardRecord&, QList<Block>&)> edit;
    QList<ArtifactRecord> artifacts;
    // The files the artifacts name, as the caller holds them (BlobRef::hold): one that is
    // gone is put back from them (AppDatabase::insertArtifact).
    QList<BlobRef> held;
    std::function<void()> undecodable;
};
CardRecord editSeenCard(const ToolContext& ctx, const SeenCard& seen, const SeenCardEdit& change);

// editSeenCard of a card that must be live now.
CardRecord editLiveCard(const ToolContext& ctx, const QString& id,
                        const std::function<void(CardRecord&, QList<Block>&)>& edit,
                        const std::optional<QString>& undecodable = std::nullopt);

// Appends blocks to a card as the caller saw it before its waits, with the artifacts
// they show (their files held by `held`), in one transaction (after the waits, so nothing
// written meanwhile is lost), through editSeenCard and untilUnlocked: "card not found:
// <id>" when the card is no longer as seen; nothing is written on any failure.
QCoro::Task<void> appendBlocks(Context ctx, SeenCard card, QList<Block> added, QList<ArtifactRecord> artifacts = {},
                               QList<BlobRef> held = {});

// The blob file of a call (the one it wrote, or found stored), held by the call until an
// artifact names it (BlobRef::hold: no other caller removes it meanwhile, in this process
// or another). However the call ends without storing it (an error, a return, its
// coroutine destroyed while it waits), the hold goes, and a file the call wrote
// (BlobRef::written) is removed unless an artifact names it or another caller holds it
// (AppDatabase::removeUnusedBlob, under the write lock): a call leaves no file of its
// own. A blob that was there before the call is never removed. Movable, not copyable.
class CallBlob {
public:
    CallBlob(Context ctx, BlobRef blob);
    CallBlob(CallBlob&& other) noexcept;
    CallBlob& operator=(CallBlob&&) = delete;
    CallBlob(const CallBlob&) = delete;
    CallBlob& operator=(const CallBlob&) = delete;
    // Not stored (nor dropped): the removal starts at once and, when it must wait,
    // goes on by itself (a coroutine owning what it uses).
    ~CallBlob();

    const BlobRef& ref() const { return blob_; }
    // An artifact names the file now: it stays, and the call lets it go.
    void stored();
    // Removes the file now, waiting out another program's lock like a write; a failure
    // to remove it is not the call's error. Afterwards the holder does nothing.
    QCoro::Task<void> drop();

private:
    Context ctx_;
    BlobRef blob_;
    bool held_ = true;  // false once stored, dropped or moved from
};

// appendBlocks of blocks showing one stored file, with its artifact; when that fails,
// the call's blob is dropped (CallBlob::drop) before the error passes on.
QCoro::Task<void> appendWithFile(Context ctx, SeenCard card, QList<Block> added, ArtifactRecord artifact,
                                 CallBlob blob);
// Lets go of the call's hold on its blob and removes the file if the call wrote it, as
// qn::dropUnusedBlob does for every caller (store/UnusedBlobs.h); a failure to remove it
// is not the call's error.
QCoro::Task<void> dropUnusedBlob(Context ctx, BlobRef blob);

// The card id of the "card_id" argument, else the active card; "no card selected"
// when there is neither.
QString targetCardID(const ToolContext& ctx, const QJsonObject& args);

// A card title a tool was given, as the title field would keep it (cardTitle: one line,
// at most kCardTitleMaxLength characters, an all-spaces title empty), and what a result
// says of it: nothing when the title is stored as given, else why it differs.
struct ToolTitle {
    QString stored;
    std::optional<QString> note;
};
ToolTitle toolTitle(const QString& given);

// A fresh block of a kind with a text, no artifact and no metadata.
Block newBlock(BlockType type, const QString& text);

// The stored credentials, read on a worker thread: handlers run on the caller's thread
// (the main thread in the app) and the keychain may take its whole time-out.
QCoro::Task<Creds> loadCredentials(const ToolContext& ctx);

}  // namespace qn::tools
