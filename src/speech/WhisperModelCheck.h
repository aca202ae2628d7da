#pragma once

#include <QString>

namespace qn {

// Walks a ggml Whisper model file the way whisper.cpp's loader will, before the loader
// sees it: the loader trusts every number in the file, and ggml stops the whole process
// on the first one it cannot use. Checks the magic, that the eleven hyper-parameters
// are in the ranges real Whisper models use, the mel filter table, every vocabulary
// entry, and that every tensor record (dimensions, name, type, data) lies inside the
// file. Returns an empty text for a file the loader can safely read, else what is wrong.
QString checkWhisperModelFile(const QString& path);

}  // namespace qn
