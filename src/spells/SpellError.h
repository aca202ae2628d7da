#pragma once

#include "core/Error.h"

namespace qn {

// A spell or spell tier could not be stored: a bad id, text that is not valid TOML,
// or text that would not read back as given.
class SpellError : public Error {
public:
    using Error::Error;
};

// A text handed in as a whole spell file is not valid TOML. The message is the
// parser's own description with its line and column.
class TomlSyntaxError : public SpellError {
public:
    using SpellError::SpellError;
};

}  // namespace qn
