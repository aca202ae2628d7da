#pragma once

#include <QString>
#include <string_view>

namespace qn::sql {

// Decodes the many short texts of one large read (a card list's ids and titles) side by
// side into shared blocks: each text costs its characters and a terminator, where a string
// of its own would cost a heap block with its header, its terminator and the allocator's
// rounding (for a 10-character id, 48 bytes instead of 22). The strings are ordinary
// QStrings: each holds a reference to its block, so a block lives as long as any string in
// it, and a string that is written to is copied out of the block first, as any shared
// string is. Empty and long texts get a string of their own.
class PackedTexts {
public:
    PackedTexts() = default;
    PackedTexts(const PackedTexts&) = delete;
    PackedTexts& operator=(const PackedTexts&) = delete;

    // `utf8` decoded exactly as Statement::columnText decodes a column's text.
    QString decode(std::string_view utf8);

    // Characters per block, terminators included.
    static constexpr qsizetype kBlockChars = 4096;
    // Longer texts (in UTF-8 bytes) are decoded into a string of their own.
    static constexpr qsizetype kLongestPacked = 512;

private:
    // The block being filled: its header and start, holding one reference of its own.
    QString::DataPointer block_;
    qsizetype used_ = 0;
};

}  // namespace qn::sql
