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

// Where one member's stored bytes lie in a zip archive, and how they are stored.
struct ZipMember {
    quint16 method = 0;  // 0: stored as they are; 8: deflated
    quint64 offset = 0;  // of the stored bytes, past the member's local record
    quint64 storedBytes = 0;
    quint64 unpackedBytes = 0;
};

// The first member named `name` in the directory of `zip`; nothing when the directory
// cannot be read (as readZipDirectory()), when no member has that name, or when its
// local record or stored bytes do not lie within `zip`.
std::optional<ZipMember> findZipMember(QByteArrayView zip, QByteArrayView name);

}  // namespace qn
