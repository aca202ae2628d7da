#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// The text of a file the user picked as text, whatever program wrote it.
namespace qn {

// Whether the bytes end where the file ends, or where a file still being written stood
// when it was read (its last character may be cut).
enum class TextEnd { complete, mayBeCut };

// The text `bytes` hold: a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order)
// decides the decoding and is not part of the text; without one, UTF-8 when the bytes are
// valid UTF-8, else ISO Latin-1. Nothing when they are no text at all: they hold a NUL
// byte, or begin as an archive, a picture, a PDF or a program does. With
// TextEnd::mayBeCut a character cut off at the end is left out instead of making the
// bytes invalid.
[[nodiscard]] std::optional<QString> decodeUserText(QByteArrayView bytes, TextEnd end);

}  // namespace qn
