#pragma once

#include <QString>

namespace qn {

// 26-character sortable identifiers: ten base-32 digits of milliseconds since 1970
// (from qn::Clock), then sixteen digits from the system's secure random source.
namespace ULID {
QString generate();
// Encodes given parts; generate() is encode(Clock::nowMs(), random, random).
QString encode(quint64 millis, quint64 r1, quint64 r2);
}  // namespace ULID

}  // namespace qn
