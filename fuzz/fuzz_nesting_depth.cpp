// Feeds arbitrary bytes, as they come and made long (FuzzLongInput.h), to the checks that
// stand before the parsers that call themselves for each level of nesting: a property
// list's (then, when it passes, libplist parses and frees it) and a TOML document's
// (tomltext::parse, toml++ behind it). The bytes also make a binary property list whose
// objects name one another (sharedList below): chains, wide lists, dictionaries and loops
// that libplist would copy at every place that names them, and an XML list whose texts
// hold many escapes (escapedList below), which libplist's XML reader replaces one by one,
// moving the rest of the text each time. Nothing may crash, overflow the stack, grow past
// the bounds the check holds or run long, whatever the depth, the sharing or the escapes.
#include <plist/plist.h>

#include <QByteArray>
#include <QList>
#include <cstdint>

#include "FuzzLongInput.h"
#include "config/TomlTextRead.h"
#include "core/PlistDepth.h"

namespace {

// The bounds of a web archive's import, but for smaller byte and escape counts (fuzzing
// speed: at this bound of escapes the reader takes a few milliseconds at most).
constexpr qn::PlistBounds kBounds{128, 250'000, quint64(16) << 20, quint64(1) << 26};

void judge(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (qn::checkPlist(bytes, kBounds) == qn::PlistCheck::within) {
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
        if (root) plist_free(root);
    }
    QString error;
    (void)qn::tomltext::parse(bytes, &error);
}

QByteArray big(quint64 value, int width) {
    QByteArray out;
    for (int i = width - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

QByteArray marker(quint8 type, quint64 count) {
    if (count < 15) return QByteArray(1, char(type << 4 | count));
    return QByteArray(1, char(type << 4 | 0x0F)) + char(0x12) + big(count, 4);
}

// A binary list of up to 64 objects, read from the bytes: the first byte gives the
// number of objects, then each object takes a byte for its kind (the low two bits: array,
// dictionary, string, data) and its count (the rest), then for a container that many
// references (a dictionary twice as many), one byte each, naming any object (itself and
// those before it too). A string holds its count of letters, data its count times 256
// bytes. The first object is on top.
QByteArray sharedList(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    size_t at = 0;
    const auto next = [&]() -> quint8 { return at < size ? data[at++] : 0; };
    const int objects = next() % 64 + 1;
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (int i = 0; i < objects; ++i) {
        offsets << quint64(out.size());
        const quint8 shape = next();
        const quint64 count = shape >> 2;
        switch (shape & 3) {
            case 0:
            case 1: {
                const bool dictionary = (shape & 3) == 1;
                out += marker(dictionary ? 0xD : 0xA, count);
                for (quint64 r = 0; r < (dictionary ? 2 * count : count); ++r) out += char(next() % objects);
                break;
            }
            case 2:
                out += marker(0x5, count) + QByteArray(qsizetype(count), 'k');
                break;
            default:
                out += marker(0x4, count * 256) + QByteArray(qsizetype(count * 256), 'd');
                break;
        }
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets) out += big(offset, 4);
    QByteArray trailer(6, '\0');
    trailer += char(4);
    trailer += char(1);
    return out + trailer + big(quint64(objects), 8) + big(0, 8) + big(table, 8);
}

// An XML list of up to 16 texts, read from the bytes: the first byte gives the number of
// texts, then each text takes a byte for its kind (its low two bits: string, key, data,
// a string with a comment inside) and its escape (the next two), one for its number of
// escapes (times 64) and one for its letters after them (times 1,024).
QByteArray escapedList(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    size_t at = 0;
    const auto next = [&]() -> quint8 { return at < size ? data[at++] : 0; };
    static const char* const kEscapes[] = {"&amp;", "&#x20AC;", "&#65;", "&lt;"};
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>";
    const int texts = next() % 16 + 1;
    for (int i = 0; i < texts; ++i) {
        const quint8 shape = next();
        const QByteArray escapes = QByteArray(kEscapes[(shape >> 2) & 3]).repeated(qsizetype(next()) * 64);
        const QByteArray letters(qsizetype(next()) * 1024, 'x');
        switch (shape & 3) {
            case 0:
                out += "<string>" + escapes + letters + "</string>";
                break;
            case 1:
                out += "<dict><key>" + escapes + letters + "</key><true/></dict>";
                break;
            case 2:
                out += "<data>" + escapes + letters + "</data>";
                break;
            default:
                out += "<string>" + escapes + "<!-- & -->" + letters + "</string>";
                break;
        }
    }
    return out + "</array></plist>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    judge(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    judge(qn::fuzz::longInput(data, size));
    judge(sharedList(data, size));
    judge(escapedList(data, size));
    return 0;
}
