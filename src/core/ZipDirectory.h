#pragma once

#include <QByteArrayView>
#include <optional>

namespace qn {

// What the central directory of a zip archive (a .docx, an .odt, an .xlsx) says of its
// members, read from the archive's bytes alone.
struct ZipDirectory {
    quint64 entries = 0;
    // The unpacked sizes the members declare, added up (held at the largest quint64
    // instead of wrapping).
    quint64 unpackedBytes = 0;
    // Whether any member is encrypted (unpacking it takes a password).
    bool encrypted = false;
};

// The directory of `zip`, found through its end record (the 64-bit one when the classic
// one says so); nothing when there is none, or when a count, size or offset it gives
// reaches outside the bytes, or an entry is not where the directory places it. Every
// field is read only after its place is checked to lie within `zip`.
std::optional<ZipDirectory> readZipDirectory(QByteArrayView zip);

}  // namespace qn
