#include "blocks/Ulid.h"

#include <QRandomGenerator>
#include <cerrno>
#include <sys/random.h>

#include "core/Clock.h"

namespace qn::ULID {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void putDigits(char* out, int count, quint64 v) {
    for (int p = count - 1; p >= 0; --p) {
        out[p] = kAlphabet[v % 32];
        v /= 32;
    }
}

// Eight bytes from the kernel's secure generator; the Qt system generator (which reads
// the same source) only if getrandom is unavailable.
quint64 secureRandom64() {
    quint64 v = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&v);
    std::size_t have = 0;
    while (have < sizeof v) {
        const ssize_t got = ::getrandom(bytes + have, sizeof v - have, 0);
        if (got > 0) {
            have += std::size_t(got);
        } else if (got < 0 && errno != EINTR) {
            return QRandomGenerator::system()->generate64();
        }
    }
    return v;
}

// Uniform over 0 .. 2^64 - 2.
quint64 drawRandom() {
    for (;;) {
        const quint64 v = secureRandom64();
        if (v != ~quint64(0)) return v;
    }
}

}  // namespace

QString encode(quint64 millis, quint64 r1, quint64 r2) {
    char text[26];
    putDigits(text, 10, millis);
    putDigits(text + 10, 8, r1);
    putDigits(text + 18, 8, r2);
    return QString::fromLatin1(text, 26);
}

QString generate() {
    // A clock before 1970 reads as the epoch itself.
    const qint64 now = Clock::nowMs();
    const quint64 t = now > 0 ? quint64(now) : 0;
    const quint64 r1 = drawRandom();
    const quint64 r2 = drawRandom();
    return encode(t, r1, r2);
}

}  // namespace qn::ULID
