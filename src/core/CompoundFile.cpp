#include "core/CompoundFile.h"

#include <QtEndian>
#include <optional>
#include <vector>

namespace qn {

namespace {

constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr quint64 kHeaderBytes = 512;
constexpr quint64 kEntryBytes = 128;
constexpr quint64 kHeaderFatSlots = 109;
constexpr quint32 kLastSector = 0xFFFFFFFA;  // larger numbers mark free or chain ends
constexpr quint8 kStream = 2;
// Real directories take a few sectors; a longer chain is not followed further.
constexpr quint64 kMostDirectorySectors = 4096;

std::optional<quint32> u32(QByteArrayView bytes, quint64 at) {
    if (at > quint64(bytes.size()) || quint64(bytes.size()) - at < 4) return std::nullopt;
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

std::optional<quint16> u16(QByteArrayView bytes, quint64 at) {
    if (at > quint64(bytes.size()) || quint64(bytes.size()) - at < 2) return std::nullopt;
    return qFromLittleEndian<quint16>(bytes.data() + at);
}

// A directory entry's name as the file stores it: UTF-16LE with its terminating zero.
QByteArray entryName(const char* name) {
    QByteArray out;
    for (const char* c = name; *c; ++c) out += QByteArray(1, *c) + '\0';
    return out + QByteArray(2, '\0');
}

}  // namespace

bool isPasswordProtectedOfficeFile(QByteArrayView bytes) {
    const quint64 size = quint64(bytes.size());
    if (size < kHeaderBytes || !bytes.startsWith(QByteArrayView(kSignature, 8))) return false;
    const quint16 shift = *u16(bytes, 0x1E);
    if (shift != 9 && shift != 12) return false;
    const quint64 sectorBytes = quint64(1) << shift;
    const quint64 perSector = sectorBytes / 4;
    // Sector n starts at (n + 1) sectors: the header takes the first.
    const auto sectorAt = [&](quint32 sector) -> std::optional<quint64> {
        if (sector > kLastSector) return std::nullopt;
        const quint64 at = (quint64(sector) + 1) * sectorBytes;
        if (at > size || size - at < sectorBytes) return std::nullopt;
        return at;
    };
    const quint64 sectors = size / sectorBytes;

    // The allocation table's own sectors: the header names the first 109, a chain of
    // sectors each naming as many less one (the last slot names the next) the rest.
    const quint64 fatSectors = *u32(bytes, 0x2C);
    if (fatSectors > sectors) return false;
    std::vector<quint32> fat;
    for (quint64 i = 0; i < kHeaderFatSlots && fat.size() < fatSectors; ++i)
        fat.push_back(*u32(bytes, 0x4C + 4 * i));
    quint32 more = *u32(bytes, 0x44);
    for (quint64 steps = 0; fat.size() < fatSectors && steps < sectors; ++steps) {
        const std::optional<quint64> at = sectorAt(more);
        if (!at) break;
        for (quint64 i = 0; i + 1 < perSector && fat.size() < fatSectors; ++i)
            fat.push_back(*u32(bytes, *at + 4 * i));
        more = *u32(bytes, *at + sectorBytes - 4);
    }
    const auto nextSector = [&](quint32 sector) -> std::optional<quint32> {
        const quint64 slot = sector / perSector;
        if (slot >= fat.size()) return std::nullopt;
        const std::optional<quint64> at = sectorAt(fat[slot]);
        if (!at) return std::nullopt;
        return u32(bytes, *at + 4 * (sector % perSector));
    };

    const QByteArray info = entryName("EncryptionInfo");
    const QByteArray package = entryName("EncryptedPackage");
    bool hasInfo = false;
    bool hasPackage = false;
    std::optional<quint32> sector = *u32(bytes, 0x30);
    for (quint64 steps = 0; sector && steps < kMostDirectorySectors; ++steps) {
        const std::optional<quint64> at = sectorAt(*sector);
        if (!at) break;
        for (quint64 entry = *at; entry < *at + sectorBytes; entry += kEntryBytes) {
            const quint16 nameBytes = *u16(bytes, entry + 0x40);
            const quint8 type = quint8(bytes[qsizetype(entry + 0x42)]);
            if (type != kStream || nameBytes > 64) continue;
            const QByteArrayView name = bytes.sliced(qsizetype(entry), nameBytes);
            hasInfo = hasInfo || name == info;
            hasPackage = hasPackage || name == package;
        }
        if (hasInfo && hasPackage) return true;
        sector = nextSector(*sector);
    }
    return false;
}

}  // namespace qn
