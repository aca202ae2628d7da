/*
 * Turns tool bodies into server handlers and gives them shared steps for reading arguments,
 * finding cards, judging privacy and changing stored cards. A synchronous body runs inside
 * untilUnlocked, while an asynchronous one is started as it is and does its own waiting. Card
 * edits go from editSeenCard through writeCard and writeCards to the database, and the application
 * is told once the write has returned. Refusals are raised as MCPError through fail(). A file made
 * for a call travels in a CallBlob, which lets go of it once its artifact is stored and drops it
 * otherwise.
 */
#include "app/toolserver/ToolSupport.h"

#include <QJsonValue>
#include <QTextBoundaryFinder>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "blocks/CardTitle.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Background.h"
#include "core/Error.h"
#include "core/SignalWait.h"
#include "mcp/MCPError.h"
#include "store/Sqlite.h"

namespace qn::tools {

void ToolContext::mutated() const {
    if (!callbacks.onMutation) return;
    try {
        callbacks.onMutation();
    } catch (...) {
        // The change is stored; a failing announcement must not turn it into an error.
    }
}

// The general announcement after a card write, made only when no onCardWritten callback is set.
// With one set, writeCards has already reported the cards, and a second announcement would be a
// duplicate.
void ToolContext::cardsMutated() const {
    if (!callbacks.onCardWritten) mutated();
}

// Makes the general announcement first, then the one specific to spell tiers. Either callback may
// be unset.
void ToolContext::spellTierWritten() const {
    mutated();
    if (!callbacks.onSpellTierWritten) return;
    try {
        callbacks.onSpellTierWritten();
    } catch (...) {
        // The tier is stored; a failing announcement must not turn it into an error.
    }
}

// Without a callback the backend counts as a cloud one, the stricter answer: withheld() then goes
// on to check the card's privacy.
bool ToolContext::backendIsLocal() const {
    return callbacks.currentBackendIsLocal ? callbacks.currentBackendIsLocal() : false;
}

MapSettings ToolContext::mapSettings() const {
    return seams.mapSettings ? seams.mapSettings() : MapSettings::current();
}

std::optional<QString> ToolContext::activeCardID() const {
    return callbacks.activeCardID ? callbacks.activeCardID() : std::nullopt;
}

std::optional<QString> ToolContext::activeFolderID() const {
    return callbacks.activeFolderID ? callbacks.activeFolderID() : std::nullopt;
}

namespace {
// Runs a synchronous body under untilUnlocked, which can run it again after a lock. The arguments
// are captured and not moved into the body, so a repeated attempt sees them unchanged, and the
// shared string receives the result whichever copy of the closure runs.
QCoro::Task<QString> runSync(Context ctx, SyncHandler body, QJsonObject args) {
    auto result = std::make_shared<QString>();
    auto writing = untilUnlocked([ctx, body, args, result] { *result = body(*ctx, args); });
    co_await std::move(writing);
    co_return *result;
}
}  // namespace

MCPServerTool tool(const QString& name, const QString& description, QByteArray schema, Context ctx,
                   SyncHandler body) {
    // The handler can be called many times, so each call copies the captured context and body and
    // moves only its own arguments.
    MCPToolHandler handler = [ctx = std::move(ctx), body = std::move(body)](QJsonObject args) {
        return runSync(ctx, body, std::move(args));
    };
    return MCPServerTool{name, description, std::move(schema), std::move(handler)};
}

MCPServerTool asyncTool(const QString& name, const QString& description, QByteArray schema, Context ctx,
                        AsyncHandler body) {
    MCPToolHandler handler = [ctx = std::move(ctx), body = std::move(body)](QJsonObject args) {
        return body(ctx, std::move(args));
    };
    return MCPServerTool{name, description, std::move(schema), std::move(handler)};
}

std::optional<QString> stringArg(const QJsonObject& args, const QString& name) {
    const QJsonValue v = args.value(name);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Gives nothing for a value that is absent, not a number or not whole, and pulls a whole number
// into lo..hi. With the bounds 1 and 200, 500 gives 200, 0 gives 1 and 2.5 gives nothing, which
// leaves the caller's default to apply.
std::optional<qint64> integerArg(const QJsonObject& args, const QString& name, qint64 lo, qint64 hi) {
    const QJsonValue v = args.value(name);
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // Clamp while still a double, so that no value is out of range for the conversion.
    if (d <= static_cast<double>(lo)) return lo;
    if (d >= static_cast<double>(hi)) return hi;
    return static_cast<qint64>(d);
}

// Returns the values in the order of `names`, so callers can index them. The error carries the
// whole `list` text and not the one name that was absent; an empty string counts as present.
QStringList requireStrings(const QJsonObject& args, std::initializer_list<const char*> names, const QString& list) {
    QStringList out;
    for (const char* name : names) {
        const auto v = stringArg(args, QString::fromLatin1(name));
        if (!v) fail(QStringLiteral("missing argument: ") + list);
        out << *v;
    }
    return out;
}

void fail(const QString& text) { throw MCPError::transportError(text); }

void cardNotFound(const QString& id) { fail(QStringLiteral("card not found: ") + id); }

void folderNotFound(const QString& id) { fail(QStringLiteral("folder not found: ") + id); }

void writeFailed(const QString& what, const std::exception& e) {
    fail(QStringLiteral("could not save %1: %2").arg(what, errorText(e)));
}

// Converted to UTC first, so the text does not depend on the machine's time zone. Qt::ISODate
// leaves out milliseconds.
QString isoDate(const QDateTime& when) { return when.toUTC().toString(Qt::ISODate); }

namespace {
// Visits the grapheme-cluster boundaries after the start; `visit` returns false to stop.
template <typename Visit>
void eachBoundary(const QString& text, Visit visit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    qsizetype pos;
    while ((pos = finder.toNextBoundary()) != -1) {
        // A boundary at 0 closes no cluster; passing it on would make the callers count one
        // character too many.
        if (pos == 0) continue;
        if (!visit(pos)) return;
    }
}
}  // namespace

// `count` is in user-perceived characters, not code units. An "e" with a combining accent is two
// units but one cluster, so a prefix of 1 keeps both and never splits them.
QString graphemePrefix(const QString& text, qsizetype count) {
    if (count <= 0) return QString();
    if (text.size() <= count) return text;  // a cluster has at least one code unit
    qsizetype seen = 0;
    // Stands when the text has fewer than `count` clusters although it has more code units; the
    // whole text is then returned.
    qsizetype end = text.size();
    eachBoundary(text, [&](qsizetype pos) {
        if (++seen == count) {
            end = pos;
            return false;
        }
        return true;
    });
    return text.left(end);
}

// Cuts the text into pieces of `count` clusters: five plain letters with a count of 2 give pieces
// of 2, 2 and 1. A short text or a count of zero or less gives the text as the one piece, so the
// list is not empty even for an empty text.
QStringList graphemePieces(const QString& text, qsizetype count) {
    if (text.size() <= count || count <= 0) return {text};
    QStringList pieces;
    qsizetype start = 0;
    qsizetype seen = 0;
    eachBoundary(text, [&](qsizetype pos) {
        if (++seen == count) {
            pieces << text.mid(start, pos - start);
            start = pos;
            seen = 0;
        }
        return true;
    });
    // The remainder after the last full piece; when the text divides evenly nothing is left and no
    // empty piece is added.
    if (start < text.size()) pieces << text.mid(start);
    return pieces;
}

// A read error looks the same as a missing card to the caller. A card in the trash is still
// returned, with its deletedAt set.
std::optional<CardRecord> findCard(const ToolContext& ctx, const QString& id) {
    try {
        return ctx.db->fetchCard(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FolderRecord> findLiveFolder(const ToolContext& ctx, const QString& id) {
    try {
        auto folder = ctx.db->fetchFolder(id);
        if (folder && !folder->deletedAt) return folder;
    } catch (const std::exception&) {
        // Unreadable counts as missing: the caller reports "not found" and writes nothing.
    }
    return std::nullopt;
}

// The name "root" is accepted without a lookup; other ids need a folder that exists and is not
// deleted.
bool folderAccepts(const ToolContext& ctx, const QString& id) {
    return id == QLatin1String("root") || findLiveFolder(ctx, id).has_value();
}

// Asks the database anew on each call, so a caller that waits in between has to ask again to
// notice a card made private meanwhile.
bool withheld(const ToolContext& ctx, const QString& cardID) {
    if (ctx.backendIsLocal()) return false;
    try {
        return ctx.db->isCardEffectivelyPrivate(cardID);
    } catch (const std::exception&) {
        return true;  // unknown privacy: keep the content back
    }
}

QString redactedCardStub(const QString& id) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), QStringLiteral("(private)"));
    o.insert(QStringLiteral("body_text"), QJsonValue::Null);
    o.insert(QStringLiteral("error"), QStringLiteral("private-card-cloud-blocked"));
    return AppMCPServer::jsonString(o);
}

// Records whether the card was in the trash, and since when, for a later edit to compare against.
// A card already in the trash is accepted here.
SeenCard seeCard(const ToolContext& ctx, const QString& id) {
    const std::optional<CardRecord> card = findCard(ctx, id);
    if (!card) cardNotFound(id);
    return SeenCard{id, card->deletedAt};
}

// A card that is live now passes, even if it was in the trash when seen. A trashed one passes only
// with the same deletion time, so being trashed after the look, or restored and trashed again,
// counts as gone.
bool stillAsSeen(const CardRecord& now, const SeenCard& seen) {
    return !now.deletedAt || now.deletedAt == seen.trashedAt;
}

namespace {
// Ends an edit without writing: the card is no longer as the call found it.
struct CardGone {};
}  // namespace

// Applies the change to the card and its block list, stores the given artifacts with it and
// returns the card as written. Any failure leaves as an exception, so the lines after the handlers
// run only when the write call returned.
CardRecord editSeenCard(const ToolContext& ctx, const SeenCard& seen, const SeenCardEdit& change) {
    std::optional<CardRecord> written;
    try {
        written = writeCard(ctx, [&](AppDatabase& db) {
            return db.editCardWithArtifacts(
                seen.id, change.artifacts,
                [&](CardRecord& card, QList<Block>& list) {
                    // Judged on the record handed to the edit, not on the earlier look, because
                    // the card may have been trashed in between. Throwing here keeps change.edit
                    // from running.
                    if (!stillAsSeen(card, seen)) throw CardGone{};
                    change.edit(card, list);
                },
                change.held);
        });
    } catch (const CardGone&) {
        cardNotFound(seen.id);
    } catch (const MCPError&) {
        // An error already worded for the caller, such as one raised by change.edit, passes
        // unchanged; the last handler would otherwise wrap it in "could not save".
        throw;
    } catch (const BodyDecodeError&) {
        // The caller's own hook may throw a more fitting message; when it is unset or returns, the
        // general text below is used.
        if (change.undecodable) change.undecodable();
        fail(QStringLiteral("the blocks of card %1 cannot be read; nothing was changed").arg(seen.id));
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("card ") + seen.id, e);
    }
    if (!written) cardNotFound(seen.id);
    ctx.cardsMutated();
    return *written;
}

std::optional<QList<CardRecord>> writeCards(
    const ToolContext& ctx, const std::function<std::optional<QList<CardRecord>>(AppDatabase&)>& write) {
    std::optional<QList<CardRecord>> written = write(*ctx.db);
    // Nothing written, or no callback for single cards, means nothing to report here. In the
    // latter case the general announcement is left to cardsMutated().
    if (!written || written->isEmpty() || !ctx.callbacks.onCardWritten) return written;
    // Asked on this thread right after the write: the revision of exactly this commit.
    const std::uint64_t revision = ctx.db->revisionOfLastWrite();
    try {
        for (const CardRecord& card : *written) ctx.callbacks.onCardWritten(card, revision);
    } catch (...) {
        // The cards are stored; a failing announcement must not turn it into an error. The
        // application is told the general way instead, so its list still reads the change.
        ctx.mutated();
    }
    return written;
}

// Wraps the single card in a list so that it takes the same announcement path as writeCards. That
// list holds exactly one card, which is why first() can be called on it.
std::optional<CardRecord> writeCard(const ToolContext& ctx,
                                    const std::function<std::optional<CardRecord>(AppDatabase&)>& write) {
    const auto written = writeCards(ctx, [&](AppDatabase& db) -> std::optional<QList<CardRecord>> {
        if (auto card = write(db)) return QList<CardRecord>{*card};
        return std::nullopt;
    });
    if (!written) return std::nullopt;
    return written->first();
}

CardRecord editLiveCard(const ToolContext& ctx, const QString& id,
                        const std::function<void(CardRecord&, QList<Block>&)>& edit,
                        const std::optional<QString>& undecodable) {
    SeenCardEdit change;
    change.edit = edit;
    if (undecodable) change.undecodable = [text = *undecodable] { fail(text); };
    // Seen with no trash time, so stillAsSeen() refuses a card that is in the trash at all.
    return editSeenCard(ctx, SeenCard{id, std::nullopt}, change);
}

QCoro::Task<void> appendBlocks(Context ctx, SeenCard card, QList<Block> added, QList<ArtifactRecord> artifacts,
                               QList<BlobRef> held) {
    // The closure owns copies of the blocks, artifacts and blob references, since it may run later
    // or more than once. The inner edit can refer to them because editSeenCard finishes before the
    // closure returns.
    auto writing = untilUnlocked([ctx, card, added, artifacts, held] {
        editSeenCard(*ctx, card,
                     SeenCardEdit{.edit = [&](CardRecord&, QList<Block>& list) { list.append(added); },
                                  .artifacts = artifacts,
                                  .held = held,
                                  .undecodable = {}});
    });
    co_await std::move(writing);
}

CallBlob::CallBlob(Context ctx, BlobRef blob) : ctx_(std::move(ctx)), blob_(std::move(blob)) {}

// Clears the flag in the source, so that of the two objects only the new one drops the file when
// destroyed.
CallBlob::CallBlob(CallBlob&& other) noexcept
    : ctx_(std::move(other.ctx_)), blob_(std::move(other.blob_)), held_(std::exchange(other.held_, false)) {}

CallBlob::~CallBlob() {
    if (!held_) return;
    try {
        // Runs to its first wait here; a removal that must wait goes on by itself, owning
        // the context and the blob (the Task only lets it go).
        auto dropping = dropUnusedBlob(ctx_, std::move(blob_));
    } catch (...) {
        // Left as a file no artifact names: a destructor reports nothing.
    }
}

// To be called once the artifact is stored: the destructor then leaves the file alone, and the
// hold on it is released.
void CallBlob::stored() {
    held_ = false;
    blob_.hold.reset();
}

QCoro::Task<void> CallBlob::drop() {
    // The flag is cleared before the removal starts, so the destructor does not start a second
    // one.
    const bool held = std::exchange(held_, false);
    return dropUnusedBlob(ctx_, held ? std::move(blob_) : BlobRef{});
}

QCoro::Task<void> appendWithFile(Context ctx, SeenCard card, QList<Block> added, ArtifactRecord artifact,
                                 CallBlob blob) {
    std::exception_ptr failure;
    try {
        auto appending = appendBlocks(ctx, card, std::move(added), {std::move(artifact)}, {blob.ref()});
        co_await std::move(appending);
        // Comes after the awaited write; called earlier, it would leave a failed append with a
        // file that nothing drops.
        blob.stored();
        co_return;
    } catch (...) {
        // The exception is kept for later because co_await is not allowed inside a handler. The
        // file is dropped below, and then the caller gets the original error.
        failure = std::current_exception();
    }
    auto dropping = blob.drop();
    co_await std::move(dropping);
    std::rethrow_exception(failure);
}

QCoro::Task<void> dropUnusedBlob(Context ctx, BlobRef blob) {
    return qn::dropUnusedBlob(ctx->db, std::move(blob));
}

// A card_id given as a string wins over the active card, even when it is empty. One of another
// type is ignored as if absent.
QString targetCardID(const ToolContext& ctx, const QJsonObject& args) {
    if (auto id = stringArg(args, QStringLiteral("card_id"))) return *id;
    if (auto active = ctx.activeCardID()) return *active;
    fail(QStringLiteral("no card selected"));
}

ToolTitle toolTitle(const QString& given) {
    ToolTitle out{cardTitle(given), std::nullopt};
    // An unchanged title needs no note. Otherwise the note tells the caller how the stored title
    // differs from the one given.
    if (out.stored == given) return out;
    if (out.stored.isEmpty()) {
        out.note = QStringLiteral("the title held nothing but spaces: the card has the empty title, shown as \"Untitled\"");
    } else {
        out.note = QStringLiteral("the title was stored as \"%1\": a title is one line of at most %2 characters")
                       .arg(out.stored, QString::number(kCardTitleMaxLength));
    }
    return out;
}

Block newBlock(BlockType type, const QString& text) {
    return Block{.id = ULID::generate(), .type = type, .data = BlockData::text(text)};
}

// Not a coroutine itself: the loader is copied into the background work, so the context reference
// is not needed after this returns. Without a loader the credentials come from the configuration.
QCoro::Task<Creds> loadCredentials(const ToolContext& ctx) {
    return inBackground([loader = ctx.seams.loadCreds] {
        return loader ? loader() : Config::loadCreds(Config::configDir(), Config::defaultKeychainService);
    });
}

}  // namespace qn::tools
