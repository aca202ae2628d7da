/*
 * Decompresses a body piece by piece with zlib, keeping the inflate state between calls, so the
 * pieces must come in body order. decode() passes uncoded bodies through, sets the stream up once
 * it knows the format, and leaves the work to inflateSome(), which stops as soon as the output
 * exceeds the caller's room.
 */
#include "ingest/ContentDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace qn {

struct ContentDecoder::Stream {
    z_stream z{};
    // Set only after inflateInit2 succeeded, so the destructor does not end a stream zlib never
    // set up.
    bool open = false;
    ~Stream() {
        if (open) inflateEnd(&z);
    }
};

// A missing or blank header counts as identity; a list such as "gzip, deflate" matches no name and
// gives nothing.
std::optional<ContentDecoder::Coding> ContentDecoder::codingOf(const QByteArray& contentEncoding) {
    const QByteArray name = contentEncoding.trimmed().toLower();
    if (name.isEmpty() || name == "identity") return Coding::identity;
    if (name == "gzip" || name == "x-gzip") return Coding::gzip;
    if (name == "deflate") return Coding::deflate;
    return std::nullopt;
}

ContentDecoder::ContentDecoder(Coding coding) : coding_(coding) {}

// Defined here because unique_ptr needs the complete Stream to delete it.
ContentDecoder::~ContentDecoder() = default;

// A body cut short has started_ without ended_ and is not complete.
bool ContentDecoder::complete() const { return coding_ == Coding::identity || ended_ || !started_; }

std::optional<QByteArray> ContentDecoder::decode(QByteArrayView coded, qint64 room) {
    if (coding_ == Coding::identity) {
        if (coded.size() > room) return std::nullopt;
        return coded.toByteArray();
    }
    // Bytes after the coded end are dropped, and an empty piece does not count as a start.
    if (ended_ || coded.isEmpty()) return QByteArray();
    started_ = true;
    if (!stream_) {
        int windowBits = 15 + 16;  // gzip
        if (coding_ == Coding::deflate) {
            // "deflate" is meant as a zlib stream, but servers also send the bare one.
            const qsizetype taken = std::min<qsizetype>(coded.size(), 2 - start_.size());
            // Two pieces of one byte each fill start_ over two calls; the first call returns no
            // output.
            start_.append(coded.data(), taken);
            coded = coded.sliced(taken);
            if (start_.size() < 2) return QByteArray();
            const auto cmf = quint8(start_[0]);
            const auto flg = quint8(start_[1]);
            // The two bytes 0x78 0x9C pass: method 8, window code 7, and 30876 is 31 times 996.
            // Without such a header, the negative window bits make zlib read bare deflate data.
            const bool zlibHeader = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
            windowBits = zlibHeader ? 15 : -15;
        }
        stream_ = std::make_unique<Stream>();
        if (inflateInit2(&stream_->z, windowBits) != Z_OK) throw Error(QStringLiteral("could not start decompressing"));
        stream_->open = true;
    }
    return inflateSome(coded, room);
}

std::optional<QByteArray> ContentDecoder::inflateSome(QByteArrayView coded, qint64 room) {
    QByteArray out;
    z_stream& z = stream_->z;
    // The deflate body's first bytes were held back to tell its kind: they go first.
    QByteArray input;
    if (!start_.isEmpty()) {
        // Emptied here so the held bytes go in once; input has to live through the loop, as
        // next_in points into it.
        input = std::exchange(start_, QByteArray());
        input.append(coded.data(), coded.size());
        coded = input;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    z.avail_in = uInt(coded.size());
    while (!ended_) {
        // The extra byte makes an overflow visible: with room for 10, a step of 11 lets a body of
        // exactly 10 pass and shows an eleventh byte. It also keeps the step above zero when the
        // room is exactly used up.
        const qsizetype step = qsizetype(std::min<qint64>(kStepBytes, room - out.size() + 1));
        const qsizetype before = out.size();
        out.resize(before + step);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = uInt(step);
        const int result = inflate(&z, Z_NO_FLUSH);
        out.resize(before + step - qsizetype(z.avail_out));
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result == Z_BUF_ERROR) {
            break;  // needs more input
        } else if (result != Z_OK) {
            throw Error(QStringLiteral("the response's compressed body is not valid"));
        }
        if (out.size() > room) return std::nullopt;
        // Stops only if output space was left too; a full step may mean zlib still holds output
        // although the input is used up.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    return out;
}

}  // namespace qn
