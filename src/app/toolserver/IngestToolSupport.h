#pragma once

// What the YouTube and image tools share: the blob folder, the transcription of
// downloaded audio and URL arguments.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "app/toolserver/ToolSupport.h"
#include "blocks/Block.h"

namespace qn::tools {

// The downloaded audio file as text: the transcription seam, else the on-device speech
// engine with automatic language detection.
QCoro::Task<QString> transcribeAudio(const ToolContext& ctx, QString path);

// A URL handed in as text: nothing when it does not parse.
std::optional<QUrl> parsedURL(const QString& text);

}  // namespace qn::tools
