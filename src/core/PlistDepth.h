#pragma once

#include <QByteArrayView>

namespace qn {

enum class PlistNesting {
    within,     // nests no deeper than the bound
    tooDeep,    // arrays and dictionaries nest deeper than the bound
    malformed,  // a binary list whose tables, counts or references reach outside it or
                // form a loop; XML whose tags do not end
};

// The largest bound plistNesting() takes.
inline constexpr int kMaxPlistNestingLimit = 250;

// Whether the property list in `bytes` (binary "bplist00" or XML) nests its arrays,
// sets and dictionaries more than `limit` deep (at most kMaxPlistNestingLimit), judged
// without recursion and without following the nesting past the bound, before a parser
// that calls itself for each level sees it. Only "bplist" bytes are read as binary.
PlistNesting plistNesting(QByteArrayView bytes, int limit);

}  // namespace qn
