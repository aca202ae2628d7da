#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <optional>

#include "core/Error.h"

namespace qn {

// Undoes the content coding of a response body (gzip, deflate) as its bytes arrive, in
// steps of bounded size: however far a small input would expand, no more than the room
// the caller has left is ever made, so a decompression bomb stops at the fetch's cap
// holding no more than the cap and one step (see ResponseMeter for why Qt does not
// decode for the fetches).
class ContentDecoder {
public:
    enum class Coding { identity, gzip, deflate };

    // The coding a "Content-Encoding" header names, or nothing when it names one this
    // decoder does not know (or several).
    static std::optional<Coding> codingOf(const QByteArray& contentEncoding);

    static constexpr qsizetype kStepBytes = 64 * 1024;

    explicit ContentDecoder(Coding coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // The decoded bytes of `coded`, or nothing as soon as they would be more than
    // `room`. Throws Error when the coded bytes are not valid.
    std::optional<QByteArray> decode(QByteArrayView coded, qint64 room);
    // True once the coded body has ended as its coding says; also when it is empty, or
    // without a coding.
    bool complete() const;

private:
    struct Stream;
    std::optional<QByteArray> inflateSome(QByteArrayView coded, qint64 room);

    Coding coding_;
    std::unique_ptr<Stream> stream_;
    QByteArray start_;  // the first bytes of a deflate body, until its kind is known
    bool started_ = false;  // a coded byte came
    bool ended_ = false;
};

}  // namespace qn
