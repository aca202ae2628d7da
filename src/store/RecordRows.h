/*
 * Pairs the members of six record types with the column names of their tables, one function per
 * table. Each function builds its mapping as a local static on the first call, which C++
 * guarantees to happen once even with several threads, and returns the same const object from then
 * on. The SQL texts, the binding and the reading all follow from that one column list, so a new
 * field needs an entry here, a member in the record and a column in the table.
 */
#pragma once

// How each record maps to its table (internal to the store).

#include "store/ArtifactRecord.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"
#include "store/RecordMapping.h"
#include "store/RunRecord.h"
#include "store/ThreadRecord.h"
#include "store/TurnRecord.h"

namespace qn::rows {

// Twelve columns: an insert binds them as parameters 1 to 12 in the order listed, while an update
// binds the eleven others first and id last, at 12. Reading finds columns by name, so `SELECT
// cards.*` works whatever order the table has them in.
inline const auto& cards() {
    using R = CardRecord;
    using namespace sql;
    // The column types are deduced from these arguments, hence the auto return type. Each T must
    // be the exact type of its member or the line does not compile. The mapping keeps the name
    // pointers without copying the text, which works because string literals live as long as the
    // program.
    static const RecordMapping mapping(
        "cards", Column<R, QString>{"id", &R::id}, Column<R, QString>{"folder_id", &R::folderID},
        Column<R, QString>{"title", &R::title}, Column<R, QString>{"body_json", &R::bodyJSON},
        Column<R, QString>{"body_text", &R::bodyText}, Column<R, std::optional<QString>>{"spell_name", &R::spellName},
        Column<R, std::optional<QString>>{"card_date", &R::cardDate},
        Column<R, QDateTime>{"created_at", &R::createdAt}, Column<R, QDateTime>{"updated_at", &R::updatedAt},
        Column<R, bool>{"is_favorite", &R::isFavorite}, Column<R, bool>{"is_private", &R::isPrivate},
        Column<R, std::optional<QDateTime>>{"deleted_at", &R::deletedAt});
    return mapping;
}

inline const auto& folders() {
    using R = FolderRecord;
    using namespace sql;
    // A NULL in is_root or is_private throws RowDecodingError, because a plain bool has no absent
    // state; a NULL parent_id reads as absent.
    static const RecordMapping mapping(
        "folders", Column<R, QString>{"id", &R::id}, Column<R, std::optional<QString>>{"parent_id", &R::parentID},
        Column<R, QString>{"name", &R::name}, Column<R, std::optional<QString>>{"icon", &R::icon},
        Column<R, bool>{"is_root", &R::isRoot}, Column<R, bool>{"is_private", &R::isPrivate},
        Column<R, std::optional<QString>>{"default_spell_name", &R::defaultSpellName},
        Column<R, QDateTime>{"created_at", &R::createdAt}, Column<R, QDateTime>{"updated_at", &R::updatedAt},
        Column<R, std::optional<QDateTime>>{"deleted_at", &R::deletedAt});
    return mapping;
}

inline const auto& artifacts() {
    using R = ArtifactRecord;
    using namespace sql;
    // Whole-number columns accept a REAL without a fraction: a width stored as 640.0 reads as 640,
    // while 640.5 throws.
    static const RecordMapping mapping(
        "artifacts", Column<R, QString>{"id", &R::id}, Column<R, QString>{"card_id", &R::cardID},
        Column<R, QString>{"kind", &R::kind}, Column<R, QString>{"filename", &R::filename},
        Column<R, QString>{"blob_path", &R::blobPath}, Column<R, QString>{"mime_type", &R::mimeType},
        Column<R, qint64>{"size_bytes", &R::sizeBytes}, Column<R, QString>{"sha256", &R::sha256},
        Column<R, std::optional<QString>>{"source_artifact_id", &R::sourceArtifactID},
        Column<R, std::optional<double>>{"duration_s", &R::durationS},
        Column<R, std::optional<qint64>>{"width", &R::width}, Column<R, std::optional<qint64>>{"height", &R::height},
        Column<R, std::optional<QString>>{"text_cache", &R::textCache},
        Column<R, std::optional<QString>>{"metadata_json", &R::metadataJSON},
        Column<R, QDateTime>{"created_at", &R::createdAt},
        Column<R, std::optional<QDateTime>>{"deleted_at", &R::deletedAt});
    return mapping;
}

inline const auto& threads() {
    using R = ThreadRecord;
    using namespace sql;
    static const RecordMapping mapping(
        "threads", Column<R, QString>{"id", &R::id}, Column<R, std::optional<QString>>{"card_id", &R::cardID},
        Column<R, std::optional<QString>>{"folder_id", &R::folderID},
        Column<R, std::optional<QString>>{"title", &R::title}, Column<R, QDateTime>{"created_at", &R::createdAt},
        Column<R, QDateTime>{"updated_at", &R::updatedAt});
    return mapping;
}

inline const auto& turns() {
    using R = TurnRecord;
    using namespace sql;
    static const RecordMapping mapping(
        "turns", Column<R, QString>{"id", &R::id}, Column<R, QString>{"thread_id", &R::threadID},
        Column<R, QString>{"role", &R::role}, Column<R, QString>{"body", &R::body},
        Column<R, std::optional<QString>>{"tool_call_id", &R::toolCallID},
        Column<R, std::optional<QString>>{"tool_calls_json", &R::toolCallsJSON},
        Column<R, std::optional<QString>>{"run_id", &R::runID},
        Column<R, std::optional<QString>>{"model_id", &R::modelID}, Column<R, QDateTime>{"created_at", &R::createdAt});
    return mapping;
}

inline const auto& runs() {
    using R = RunRecord;
    using namespace sql;
    // The token counts start at 0 in the record, so a run inserted before they are set stores 0,
    // whereas an unset cost_usd is stored as NULL.
    static const RecordMapping mapping(
        "runs", Column<R, QString>{"id", &R::id}, Column<R, std::optional<QString>>{"thread_id", &R::threadID},
        Column<R, QString>{"status", &R::status}, Column<R, std::optional<QString>>{"model", &R::model},
        Column<R, qint64>{"input_tokens", &R::inputTokens}, Column<R, qint64>{"output_tokens", &R::outputTokens},
        Column<R, qint64>{"cache_read_input_tokens", &R::cacheReadInputTokens},
        Column<R, qint64>{"cache_creation_input_tokens", &R::cacheCreationInputTokens},
        Column<R, std::optional<double>>{"cost_usd", &R::costUSD},
        Column<R, std::optional<QString>>{"error_message", &R::errorMessage},
        Column<R, QDateTime>{"created_at", &R::createdAt}, Column<R, QDateTime>{"updated_at", &R::updatedAt});
    return mapping;
}

}  // namespace qn::rows
