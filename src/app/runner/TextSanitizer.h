#pragma once

#include <QString>

namespace qn {

// Masks personal data and credentials in a text before it leaves the machine: e-mail
// addresses, telephone numbers, social security numbers, payment card numbers, three
// kinds of provider API keys and long hexadecimal strings become fixed placeholders
// ("[EMAIL]", "[PHONE]", "[SSN]", "[CARD]", "[ANTHROPIC_KEY]", "[XAI_KEY]",
// "[GOOGLE_KEY]", "[HEX_SECRET]").
//
// The replacements run in a fixed order, each on the output of the one before, with ICU
// regular expressions (so \d, \s and \b follow Unicode as ICU defines them). Pure,
// callable from any thread, never fails.
class TextSanitizer {
public:
    TextSanitizer() = delete;

    static QString sanitize(const QString& text);
};

}  // namespace qn
