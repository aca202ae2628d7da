#pragma once

// Damaged and hostile files made at test time: zip archives whose directory says what
// the bytes do not hold, and property lists nested without end.

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <optional>

namespace qn::test::hostile {

inline QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le64(quint64 v) {
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The classic end record: `entries` entries, the directory of `size` bytes at `offset`.
inline QByteArray endRecord(quint16 entries, quint32 size, quint32 offset) {
    return le32(0x06054b50) + le16(0) + le16(0) + le16(entries) + le16(entries) + le32(size) + le32(offset) +
           le16(0);
}

// 42 bytes: a zip64 locator naming its end record at `end64`, and a classic end record
// that defers to it.
inline QByteArray zip64End(quint64 end64) {
    return le32(0x07064b50) + le32(0) + le64(end64) + le32(1) + endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

// A directory entry for `name`, unpacking to `size` bytes (through a zip64 extra field
// when `size64` is given), encrypted when `flags` has bit 0.
inline QByteArray entry(const QByteArray& name, quint32 size, quint16 flags = 0,
                        std::optional<quint64> size64 = {}) {
    const QByteArray extra = size64 ? le16(0x0001) + le16(8) + le64(*size64) : QByteArray();
    return le32(0x02014b50) + le16(20) + le16(20) + le16(flags) + le16(0) + le32(0) + le32(0) + le32(0) +
           le32(size64 ? 0xFFFFFFFF : size) + le16(quint16(name.size())) + le16(quint16(extra.size())) +
           le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name + extra;
}

// An archive of no members but the directory of `entries` (they need no local records
// here: only the directory is read).
inline QByteArray archive(const QList<QByteArray>& entries) {
    QByteArray dir;
    for (const QByteArray& e : entries) dir += e;
    return dir + endRecord(quint16(entries.size()), quint32(dir.size()), 0);
}

// A binary list of `depth` arrays, each holding the next `fanout` times (the last one
// empty), with `width`-byte references and offsets.
inline QByteArray nestedBinaryList(int depth, int width = 4, int fanout = 1) {
    const auto big = [width](quint64 v) {
        QByteArray b;
        for (int i = width - 1; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
        return b;
    };
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (int i = 0; i < depth; ++i) {
        offsets << quint64(out.size());
        out += i + 1 < depth ? char(0xA0 | fanout) + big(quint64(i) + 1).repeated(fanout)
                             : QByteArray(1, char(0xA0));
    }
    const quint64 table = quint64(out.size());
    for (const quint64 o : offsets) out += big(o);
    QByteArray trailer(6, '\0');
    trailer += char(width);
    trailer += char(width);
    for (const quint64 v : {quint64(depth), quint64(0), table}) {
        QByteArray b(8, '\0');
        qToBigEndian(v, b.data());
        trailer += b;
    }
    return out + trailer;
}

inline QByteArray nestedXmlList(int depth) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
           "1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           QByteArray("<array>").repeated(depth) + "<string>a > b</string>" +
           QByteArray("</array>").repeated(depth) + "</plist>\n";
}

}  // namespace qn::test::hostile
