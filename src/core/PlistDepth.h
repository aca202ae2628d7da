#pragma once

#include <QByteArrayView>

namespace qn {

enum class PlistCheck {
    within,          // within every bound
    tooDeep,         // arrays and dictionaries nest deeper than the bound
    tooManyValues,   // a parser would build more values than the bound
    tooManyBytes,    // a parser would copy more bytes of strings and data than the bound
    tooManyEscapes,  // XML whose escaped characters would take its reader past the bound
    malformed,       // a binary list whose tables, counts, lengths or references reach
                     // outside it or form a loop; XML whose tags do not end
};

// What a parser may build of a property list.
struct PlistBounds {
    int depth = 0;       // arrays, sets and dictionaries inside one another (at most
                         // kMaxPlistNestingLimit)
    quint64 values = 0;  // values of every kind, dictionary keys included
    quint64 bytes = 0;   // bytes of strings and data
    // XML only: the bytes its reader moves to replace escaped characters ("&amp;",
    // "&#x20AC;"). libplist moves the rest of a text once for each one it replaces, so a
    // text counts the escapes in it times its bytes, and the list the sum over its texts.
    quint64 escapeMoves = 0;
};

// The largest depth bound checkPlist() takes.
inline constexpr int kMaxPlistNestingLimit = 250;

// Whether the property list in `bytes` (binary "bplist00" or XML) stays within `bounds`
// once parsed, judged before a parser sees it, without recursion and without following it
// past a bound. A binary list may name one object from many places; its parser (libplist)
// builds a copy for each place, so an object is counted every time it is named: a chain
// of arrays each naming the next one twice counts 2^n values, not n. The walk itself
// reads each object once, keeping what it found of it. Only "bplist" bytes are read as
// binary; XML names nothing twice (its parser follows no references and expands no
// entities of its own), so its elements are counted as they come, and the escapes of
// each text with its bytes (every "&" counts, inside comments and CDATA sections too).
PlistCheck checkPlist(QByteArrayView bytes, const PlistBounds& bounds);

}  // namespace qn
