#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <optional>

namespace qn {

// Checks JSON text that Qt's parser has accepted for what that parser lets through but
// JSON forbids: inside strings raw control characters, unknown escapes ("\x" would
// quietly read as "x") and \u escapes of surrogates that are not a proper pair (which
// would quietly read as "?"); outside them numbers with a bare decimal point (".5",
// "1.", "1.e5"). Returns a reason, or nothing.
const char* strictJsonFault(QByteArrayView json);

// Qt's parser drops a raw U+FEFF (EF BB BF) that starts a string. Returns the text with
// every such character written as the escape "\ufeff", which it reads back whole. The
// bytes can stand only inside strings in JSON text, so nothing else changes.
QByteArray withEscapedByteOrderMarks(QByteArray json);

// The raw text of the value of the top-level member `key` of the JSON object text
// `json` (the last one when the key repeats), exactly as written. Reads without
// recursion, so any depth of nesting is fine, and stops quietly at text that is cut
// off or not JSON: a value is returned only when it is complete. A key written with
// escapes is not recognised. Made for reading a request's "id" when the request as a
// whole cannot be parsed, and for echoing an id without the rounding a parser applies
// to numbers.
std::optional<QByteArrayView> topLevelMember(QByteArrayView json, QLatin1StringView key);

}  // namespace qn
