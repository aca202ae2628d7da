#pragma once

#include <QByteArray>

namespace qn::test {

// Bytes in which no piece repeats another (xorshift from `seed`): a piece lost, doubled or
// moved shows.
inline QByteArray patterned(qsizetype size, quint32 seed = 0x9e3779b9u) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return bytes;
}

}  // namespace qn::test
