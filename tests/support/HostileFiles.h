#pragma once

// Damaged and hostile files made at test time: zip archives whose directory says what
// the bytes do not hold, property lists nested without end or naming their objects from
// many places, and compound files (an office suite's password-protected documents).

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

// An object of a binary property list made by binaryList(): an array ('a'), dictionary
// ('d': its references are the keys, then as many values), ASCII string ('s') or data
// ('b'), naming other objects by their place in the list.
struct ListObject {
    char kind;
    QList<int> refs;
    QByteArray bytes;
};

// A binary list of `objects`, the first one on top, with two-byte references and
// four-byte offsets.
inline QByteArray binaryList(const QList<ListObject>& objects) {
    const auto big = [](quint64 v, int width) {
        QByteArray b;
        for (int i = width - 1; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
        return b;
    };
    const auto marker = [&big](quint8 type, quint64 count) {
        if (count < 15) return QByteArray(1, char(type << 4 | count));
        return QByteArray(1, char(type << 4 | 0x0F)) + char(0x13) + big(count, 8);
    };
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const ListObject& o : objects) {
        offsets << quint64(out.size());
        if (o.kind == 's' || o.kind == 'b') {
            out += marker(o.kind == 's' ? 0x5 : 0x4, quint64(o.bytes.size())) + o.bytes;
            continue;
        }
        out += marker(o.kind == 'd' ? 0xD : 0xA, quint64(o.kind == 'd' ? o.refs.size() / 2 : o.refs.size()));
        for (const int ref : o.refs) out += big(quint64(ref), 2);
    }
    const quint64 table = quint64(out.size());
    for (const quint64 o : offsets) out += big(o, 4);
    QByteArray trailer(6, '\0');
    trailer += char(4);
    trailer += char(2);
    for (const quint64 v : {quint64(objects.size()), quint64(0), table}) trailer += big(v, 8);
    return out + trailer;
}

// A chain of `length` containers, each naming the next one twice (the last one empty):
// 2^length values once every place is followed. Dictionaries ('d') name one key string
// for both places.
inline QByteArray sharedChain(int length, char kind = 'a') {
    QList<ListObject> objects;
    const int key = length;  // the key string, after the chain
    for (int i = 0; i < length; ++i) {
        const int next = i + 1 < length ? i + 1 : -1;
        if (next < 0) {
            objects << ListObject{kind, {}, {}};
        } else if (kind == 'd') {
            objects << ListObject{'d', {key, key + 1, next, next}, {}};
        } else {
            objects << ListObject{'a', {next, next}, {}};
        }
    }
    if (kind == 'd') objects << ListObject{'s', {}, "k"} << ListObject{'s', {}, "l"};
    return binaryList(objects);
}

// A compound file (version 3, sectors of 512 bytes) whose directory holds the root entry,
// then `streams` as streams: sector 0 is the allocation table, and the directory takes
// sectors 1 on, four entries each, chained through the table. An office suite's
// password-protected .docx or .xlsx holds the streams "EncryptionInfo" and
// "EncryptedPackage"; an old .doc holds "WordDocument" and others.
inline QByteArray compoundFile(const QList<QByteArray>& streams) {
    constexpr quint32 kFree = 0xFFFFFFFF;
    constexpr quint32 kEnd = 0xFFFFFFFE;
    const auto entry = [&](const QByteArray& name, quint8 type) {
        QByteArray utf16;
        for (const char c : name) utf16 += QByteArray(1, c) + '\0';
        QByteArray out = (utf16 + QByteArray(64, '\0')).left(64);
        out += le16(quint16(name.isEmpty() ? 0 : utf16.size() + 2));
        out += char(type);
        out += char(1);  // black
        out += le32(kFree) + le32(kFree) + le32(kFree) + QByteArray(16 + 4 + 16, '\0');
        out += le32(kEnd) + le64(0);
        return out;
    };
    QByteArray directory = entry("Root Entry", 5);
    for (const QByteArray& name : streams) directory += entry(name, 2);
    while (directory.size() % 512 != 0) directory += entry({}, 0);
    const int directorySectors = int(directory.size() / 512);
    QByteArray fat = le32(0xFFFFFFFD);
    for (int i = 1; i <= directorySectors; ++i) fat += le32(i < directorySectors ? quint32(i + 1) : kEnd);
    while (fat.size() < 512) fat += le32(kFree);
    QByteArray header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header += QByteArray(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) + le16(6) +
              QByteArray(6, '\0') + le32(0) + le32(1) + le32(1) + le32(0) + le32(4096) + le32(kEnd) +
              le32(0) + le32(kEnd) + le32(0) + le32(0);
    while (header.size() < 512) header += le32(kFree);
    return header + fat + directory;
}

}  // namespace qn::test::hostile
