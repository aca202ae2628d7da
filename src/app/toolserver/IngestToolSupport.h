#pragma once

// What the YouTube and image tools share: appending blocks to a card after a long wait,
// the blob folder, and the transcription of downloaded audio.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/toolserver/ToolSupport.h"
#include "blocks/Block.h"

namespace qn::tools {

// Appends `add` to the card (trashed cards included) in one write transaction that
// re-reads it, so blocks saved while the tool waited are kept. Missing card: "card not
// found: <id>"; a body that cannot be decoded, or a refused write: an error (nothing is
// written). Calls onMutation after the write.
void appendBlocks(const ToolContext& ctx, const QString& cardID, const QList<Block>& add);

// "<data dir>/blobs".
QString blobDirectory();

// The downloaded audio file as text: the transcription seam, else the on-device speech
// engine with automatic language detection.
QCoro::Task<QString> transcribeAudio(const ToolContext& ctx, QString path);

// A URL handed in as text: nothing when it does not parse.
std::optional<QUrl> parsedURL(const QString& text);

}  // namespace qn::tools
