#include "app/runner/TextSanitizer.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace qn {

namespace {

struct Step {
    const char16_t* pattern;
    const char16_t* placeholder;
};

// In order: a run of ten digits is taken as a telephone number before the social
// security and card patterns see it.
constexpr Step kSteps[] = {
    {uR"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})", u"[EMAIL]"},
    {uR"((?:\+1[\s\-.]?)?\(?\d{3}\)?[\s\-.]?\d{3}[\s\-.]?\d{4})", u"[PHONE]"},
    {uR"(\b\d{3}-\d{2}-\d{4}\b)", u"[SSN]"},
    {uR"(\b(?:\d{4}[\s\-]?){3}\d{4}\b)", u"[CARD]"},
    {uR"(sk-ant-[a-zA-Z0-9\-_]{20,})", u"[ANTHROPIC_KEY]"},
    {uR"(xai-[a-zA-Z0-9\-_]{20,})", u"[XAI_KEY]"},
    {uR"(AIza[0-9A-Za-z\-_]{35})", u"[GOOGLE_KEY]"},
    {uR"(\b[0-9a-fA-F]{32,}\b)", u"[HEX_SECRET]"},
};

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString TextSanitizer::sanitize(const QString& text) {
    if (text.isEmpty()) return text;
    icu::UnicodeString current = toIcu(text);
    for (const Step& step : kSteps) {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher matcher(icu::UnicodeString(step.pattern), 0, status);
        if (U_FAILURE(status)) continue;  // a pattern that does not compile is left out
        matcher.reset(current);
        // The placeholders hold no "$" or "\", so they are replaced literally.
        icu::UnicodeString replaced = matcher.replaceAll(icu::UnicodeString(step.placeholder), status);
        if (U_FAILURE(status)) continue;
        current = replaced;
    }
    return fromIcu(current);
}

}  // namespace qn
