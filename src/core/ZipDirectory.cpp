#include "core/ZipDirectory.h"

#include <QtEndian>
#include <algorithm>
#include <limits>

namespace qn {

namespace {

// Little-endian fields of `bytes`, each read only when all of it lies within them.
class Fields {
public:
    explicit Fields(QByteArrayView bytes) : bytes_(bytes) {}

    quint64 size() const { return quint64(bytes_.size()); }
    // Whether `length` bytes from `at` lie within the bytes (without overflow).
    bool holds(quint64 at, quint64 length) const { return at <= size() && length <= size() - at; }

    std::optional<quint16> u16(quint64 at) const { return read<quint16>(at); }
    std::optional<quint32> u32(quint64 at) const { return read<quint32>(at); }
    std::optional<quint64> u64(quint64 at) const { return read<quint64>(at); }

private:
    template <typename T>
    std::optional<T> read(quint64 at) const {
        if (!holds(at, sizeof(T))) return std::nullopt;
        return qFromLittleEndian<T>(bytes_.data() + at);
    }

    QByteArrayView bytes_;
};

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kEnd64LocatorSignature = 0x07064b50;
constexpr quint32 kEnd64Signature = 0x06064b50;
constexpr quint32 kEntrySignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint64 kLocalBytes = 30;
constexpr quint64 kEndBytes = 22;
constexpr quint64 kEnd64LocatorBytes = 20;
constexpr quint64 kEnd64Bytes = 56;
constexpr quint64 kEntryBytes = 46;
constexpr quint64 kLongestComment = 0xFFFF;

struct Place {
    quint64 offset = 0;
    quint64 entries = 0;
};

// Where the directory starts and how many entries it has, by the last end record.
std::optional<Place> directoryPlace(const Fields& zip) {
    if (zip.size() < kEndBytes) return std::nullopt;
    const quint64 last = zip.size() - kEndBytes;
    const quint64 earliest = last > kLongestComment ? last - kLongestComment : 0;
    for (quint64 at = last + 1; at-- > earliest;) {
        if (zip.u32(at) != kEndSignature) continue;
        const auto entries = zip.u16(at + 10);
        const auto offset = zip.u32(at + 16);
        if (!entries || !offset) return std::nullopt;
        if (*entries != 0xFFFF && *offset != 0xFFFFFFFF) return Place{*offset, *entries};
        // Zip64: a locator just before names the 64-bit end record, which lies before it.
        if (at < kEnd64LocatorBytes) return std::nullopt;
        const quint64 locator = at - kEnd64LocatorBytes;
        const auto end64 = zip.u64(locator + 8);
        if (zip.u32(locator) != kEnd64LocatorSignature || !end64 || *end64 > locator ||
            locator - *end64 < kEnd64Bytes || zip.u32(*end64) != kEnd64Signature)
            return std::nullopt;
        const auto entries64 = zip.u64(*end64 + 32);
        const auto offset64 = zip.u64(*end64 + 48);
        if (!entries64 || !offset64) return std::nullopt;
        return Place{*offset64, *entries64};
    }
    return std::nullopt;
}

// The unpacked size in an entry's zip64 extra field (its first field when the classic
// size is full).
std::optional<quint64> zip64Size(const Fields& zip, quint64 extra, quint64 extraBytes) {
    for (quint64 e = 0; e + 4 <= extraBytes;) {
        const auto id = zip.u16(extra + e);
        const auto length = zip.u16(extra + e + 2);
        if (!id || !length || *length > extraBytes - e - 4) return std::nullopt;
        if (*id == 0x0001) return *length >= 8 ? zip.u64(extra + e + 4) : std::nullopt;
        e += 4 + quint64(*length);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZipDirectory> readZipDirectory(QByteArrayView bytes) {
    const Fields zip(bytes);
    const std::optional<Place> place = directoryPlace(zip);
    if (!place || place->offset > zip.size()) return std::nullopt;
    // Every entry takes its fixed part at least: a count the bytes cannot hold is false.
    if (place->entries > (zip.size() - place->offset) / kEntryBytes) return std::nullopt;
    ZipDirectory dir{place->entries, 0, false};
    quint64 at = place->offset;
    for (quint64 i = 0; i < place->entries; ++i) {
        if (!zip.holds(at, kEntryBytes) || zip.u32(at) != kEntrySignature) return std::nullopt;
        const quint16 flags = *zip.u16(at + 8);
        quint64 size = *zip.u32(at + 24);
        const quint64 nameBytes = *zip.u16(at + 28);
        const quint64 extraBytes = *zip.u16(at + 30);
        const quint64 commentBytes = *zip.u16(at + 32);
        const quint64 extra = at + kEntryBytes + nameBytes;
        const quint64 entryBytes = kEntryBytes + nameBytes + extraBytes + commentBytes;
        if (!zip.holds(at, entryBytes)) return std::nullopt;
        if (size == 0xFFFFFFFF) {
            const std::optional<quint64> real = zip64Size(zip, extra, extraBytes);
            if (!real) return std::nullopt;
            size = *real;
        }
        dir.encrypted = dir.encrypted || (flags & 0x0001) != 0;
        const quint64 room = std::numeric_limits<quint64>::max() - dir.unpackedBytes;
        dir.unpackedBytes += std::min(size, room);
        at += entryBytes;
    }
    return dir;
}

std::optional<ZipMember> findZipMember(QByteArrayView bytes, QByteArrayView name) {
    const Fields zip(bytes);
    // The same checks as readZipDirectory(): a directory it refuses names no member.
    if (!readZipDirectory(bytes)) return std::nullopt;
    const Place place = *directoryPlace(zip);
    quint64 at = place.offset;
    for (quint64 i = 0; i < place.entries; ++i) {
        const quint64 nameBytes = *zip.u16(at + 28);
        const quint64 entryBytes = kEntryBytes + nameBytes + *zip.u16(at + 30) + *zip.u16(at + 32);
        if (bytes.sliced(qsizetype(at + kEntryBytes), qsizetype(nameBytes)) != name) {
            at += entryBytes;
            continue;
        }
        const ZipMember member{*zip.u16(at + 10), 0, *zip.u32(at + 20), *zip.u32(at + 24)};
        const quint64 local = *zip.u32(at + 42);
        // A member of 4 GB or more (zip64) is not looked for.
        if (member.storedBytes == 0xFFFFFFFF || member.unpackedBytes == 0xFFFFFFFF || local == 0xFFFFFFFF ||
            !zip.holds(local, kLocalBytes) || zip.u32(local) != kLocalSignature)
            return std::nullopt;
        const quint64 data = local + kLocalBytes + *zip.u16(local + 26) + *zip.u16(local + 28);
        if (!zip.holds(data, member.storedBytes)) return std::nullopt;
        return ZipMember{member.method, data, member.storedBytes, member.unpackedBytes};
    }
    return std::nullopt;
}

}  // namespace qn
