#pragma once

#include <QStringList>

namespace qn::ui {

// The name filters of the editor's open panels, built from the MIME database: the first
// filter lists every file pattern of the wanted types, the last is "All Files (*)".
namespace importfilters {

// JPEG, PNG, HEIC and every image type.
QStringList photo();
// PDF, plain text and every type inheriting it, RTF, HTML, Word (docx, doc),
// OpenDocument text, CSV and Markdown.
QStringList documents();
// Every audio type, WAV, MPEG-4 audio, MP3 and AIFF.
QStringList audio();

// The file patterns of MIME types: the named ones first (unknown names left out), then
// every type that inherits one of `ancestors`; each pattern once, in that order.
QStringList patterns(const QStringList& names, const QStringList& ancestors);

}  // namespace importfilters

}  // namespace qn::ui
