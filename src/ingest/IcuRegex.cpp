/*
 * Runs an ICU regular expression over a QString and hands the groups of each match, in text order,
 * to a callback that can end the search by returning false.
 */
#include "ingest/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace qn::icuregex {

namespace {
icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}
QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}
}  // namespace

void forEachMatch(const QString& pattern, bool caseInsensitive, const QString& text,
                  const std::function<bool(const QStringList& groups)>& visit) {
    // Compiling a case-insensitive pattern is slow (every set is closed over case), so
    // each pattern is compiled once; a compiled pattern may make matchers on any thread.
    static std::mutex mutex;
    static std::map<std::pair<QString, bool>, std::unique_ptr<icu::RegexPattern>> cache;
    icu::RegexPattern* compiled = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    {
        // Held for lookup and compiling only, so matching and the callback run unlocked. The
        // pointer taken here stays good afterwards because entries with a compiled pattern are
        // never removed or replaced.
        const std::lock_guard lock(mutex);
        auto& slot = cache[{pattern, caseInsensitive}];
        if (!slot) {
            slot.reset(icu::RegexPattern::compile(toIcu(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
            // An empty slot makes this call visit nothing and the next one compile again.
            if (U_FAILURE(status)) slot.reset();
        }
        compiled = slot.get();
    }
    if (!compiled) return;
    status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must outlive the matcher.
    const icu::UnicodeString input = toIcu(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        QStringList groups;
        for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
            // A group that took no part still fills its place, keeping indexes equal to group
            // numbers: (a)|(b) on "b" gives "b", null, "b".
            if (matcher->start(g, status) < 0) {
                groups << QString();
            } else {
                groups << fromIcu(matcher->group(g, status));
            }
        }
        if (!visit(groups)) return;
    }
}

}  // namespace qn::icuregex
