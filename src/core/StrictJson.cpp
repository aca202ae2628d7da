/*
 * Scans raw JSON bytes by pointer, without recursion or a parsed tree. One scan goes through the
 * text once, tracking whether it is inside a string, and stops at the first fault it finds.
 * Another steps over the outermost object's keys and values with the skip helpers and returns a
 * view into the caller's bytes, which must therefore outlive the result.
 */
#include "core/StrictJson.h"

#include <cstring>

namespace qn {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of the four hex digits at `p`, or -1.
int hexUnit(const char* p, const char* end) {
    if (end - p < 4) return -1;
    int unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hexValue(p[k]);
        if (v < 0) return -1;
        // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 14 * 16 + 9 =
        // 233.
        unit = unit * 16 + v;
    }
    return unit;
}

bool isDigit(const char* p, const char* begin, const char* end) {
    return p >= begin && p < end && *p >= '0' && *p <= '9';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    return p;
}

// Past the string that starts at `p` (a quote), or null when it does not end.
const char* skipString(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\') {
            // Steps over the escaped character, so the quote in \" does not end the string.
            ++p;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

// Past the value that starts at `p`, or null when it is cut off or malformed.
const char* skipValue(const char* p, const char* end) {
    if (p >= end) return nullptr;
    if (*p == '"') return skipString(p, end);
    if (*p == '{' || *p == '[') {
        qsizetype depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                // Strings are skipped whole, so brackets inside them do not change the depth.
                p = skipString(p, end);
                if (!p) return nullptr;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return p + 1;
            }
            ++p;
        }
        return nullptr;
    }
    const char* q = p;
    while (q < end && !isSpace(*q) && *q != ',' && *q != '}' && *q != ']') ++q;
    // A number or word that reaches the end of the text may have been cut off.
    return q == p || q == end ? nullptr : q;
}

}  // namespace

const char* strictJsonFault(QByteArrayView json) {
    const char* const begin = json.data();
    const char* p = begin;
    const char* const end = p + json.size();
    bool inString = false;
    while (p < end) {
        // Unsigned, so that UTF-8 bytes from 0x80 up cannot turn negative and pass for control
        // characters below.
        const auto c = static_cast<unsigned char>(*p++);
        if (!inString) {
            if (c == '"') inString = true;
            // Outside strings a point can only be part of a number: it needs a digit on
            // either side.
            if (c == '.' && (!isDigit(p - 2, begin, end) || !isDigit(p, begin, end)))
                return "a number that is not JSON";
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c < 0x20) return "a raw control character inside a string";
        if (c != '\\') continue;
        if (p >= end) return "a broken escape";
        const char e = *p++;
        switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            continue;
        case 'u':
            break;
        default:
            return "an unknown escape";
        }
        const int unit = hexUnit(p, end);
        if (unit < 0) return "a broken escape";
        p += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return "an unpaired surrogate escape";
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high half needs a whole second escape, six characters, right after it.
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return "an unpaired surrogate escape";
            const int low = hexUnit(p + 2, end);
            // This also catches the -1 of malformed hex digits.
            if (low < 0xDC00 || low > 0xDFFF) return "an unpaired surrogate escape";
            p += 6;
        }
    }
    return nullptr;
}

QByteArray withEscapedByteOrderMarks(QByteArray json) {
    static const QByteArray bom("\xEF\xBB\xBF");
    if (!json.contains(bom)) return json;
    return json.replace(bom, QByteArrayLiteral("\\ufeff"));
}

std::optional<QByteArrayView> topLevelMember(QByteArrayView json, QLatin1StringView key) {
    const char* p = json.data();
    const char* const end = p + json.size();
    p = skipSpace(p, end);
    if (p >= end || *p != '{') return std::nullopt;
    ++p;
    std::optional<QByteArrayView> found;
    for (;;) {
        p = skipSpace(p, end);
        if (p >= end || *p != '"') return found;
        const char* keyEnd = skipString(p, end);
        if (!keyEnd) return found;
        // Leaves out both quotes: for "id" in quotes `keyEnd - p` is 4, so the name has 2 bytes.
        const QByteArrayView name(p + 1, keyEnd - p - 2);
        p = skipSpace(keyEnd, end);
        if (p >= end || *p != ':') return found;
        p = skipSpace(p + 1, end);
        const char* valueEnd = skipValue(p, end);
        if (!valueEnd) return found;
        // The scan goes on after a match, so {"id":1,"id":2} gives 2; if later text is cut off,
        // the value found so far is still returned.
        if (name == QByteArrayView(key.data(), key.size())) found = QByteArrayView(p, valueEnd - p);
        p = skipSpace(valueEnd, end);
        if (p >= end || *p != ',') return found;
        ++p;
    }
}

}  // namespace qn
