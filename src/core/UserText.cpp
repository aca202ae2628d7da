#include "core/UserText.h"

#include <QStringDecoder>
#include <array>
#include <string_view>

namespace qn {

namespace {

// The first bytes of the files most often picked by mistake with "All files" that no
// text begins with: archives (an .epub, an office document), pictures, PDF, programs.
bool beginsAsBinary(QByteArrayView bytes) {
    static constexpr std::array<std::string_view, 13> kSignatures{
        "PK\x03\x04",          // zip: .epub, .docx, .odt, .jar
        "PK\x05\x06",          // an empty zip
        "PK\x07\x08",          // a zip written as a stream
        "\x1f\x8b",            // gzip
        "\xfd\x37zXZ",         // xz
        "7z\xbc\xaf\x27\x1c",  // 7-Zip
        "\x89PNG",             // PNG
        "\xff\xd8\xff",        // JPEG
        "GIF87a",              // GIF
        "GIF89a",              // GIF
        "%PDF-",               // PDF
        "\x7f\x45LF",          // a program (ELF)
        "\xd0\xcf\x11\xe0",    // old Office documents
    };
    for (const std::string_view signature : kSignatures) {
        if (bytes.startsWith(QByteArrayView(signature.data(), qsizetype(signature.size())))) return true;
    }
    return false;
}

// `bytes` in `encoding`: a stateful decoder keeps an unfinished character back instead of
// giving it out, so one cut off at the end is left out; a stateless one reports it.
QString decode(QStringConverter::Encoding encoding, QByteArrayView bytes, TextEnd end, bool* invalid) {
    QStringDecoder decoder(
        encoding, end == TextEnd::mayBeCut ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *invalid = decoder.hasError();
    // UTF-16 hands its units on one by one: the first half of a pair cut off at the end.
    if (end == TextEnd::mayBeCut && !text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    return text;
}

}  // namespace

std::optional<QString> decodeUserText(QByteArrayView bytes, TextEnd end) {
    bool invalid = false;
    if (const auto marked = QStringConverter::encodingForData(bytes)) {
        // The mark says how the text was written: wrong sequences in it are shown as
        // replacement characters rather than reading the whole text another way.
        return decode(*marked, bytes, end, &invalid);
    }
    if (bytes.contains('\0') || beginsAsBinary(bytes)) return std::nullopt;
    QString text = decode(QStringConverter::Utf8, bytes, end, &invalid);
    if (!invalid) return text;
    return QString::fromLatin1(bytes);
}

}  // namespace qn
