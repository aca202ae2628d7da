#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/Error.h"

namespace qn {

// Plain text of word-processor, rich-text and web documents, through external
// converters: pandoc (docx, odt, rtf, html, htm, an rtfd folder's "TXT.rtf", and the
// main page of a webarchive) and antiword, falling back to catdoc (doc).
//
// Every call blocks until the converter ends: call it off the main thread. The document
// is read as the user's file (a regular file within the documents' bound) and handed to
// the converter on its standard input; a zipped one whose directory cannot be read, whose
// members are encrypted or declare more than kMaxUnpackedBytes is refused before any
// converter runs, and so is a web archive past the bounds of what libplist would build of
// it (kMaxWebArchiveDepth, kMaxWebArchiveValues, kMaxUnpackedBytes) or past the work its
// XML reader would do on escaped characters (kMaxWebArchiveEscapeMoves), and an office
// document saved with a password (a compound file holding the encrypted package, or an
// OpenDocument whose manifest lists encryption data).
// Converters run with an argument list (no shell), in a session of their own (no
// terminal to ask on), with an address-space bound (kMemoryLimitBytes); both output
// pipes are read while they run, and one that runs longer than the time-out is killed.
class DocumentConverter {
public:
    DocumentConverter() = delete;

    // A conversion that did not give the whole text; the message says why (a missing
    // program, a failed or stopped run, an unreadable file).
    class Error : public qn::Error {
    public:
        using qn::Error::Error;
    };

    static constexpr int kTimeoutMs = 120'000;
    // The address space a converter may take (its memory bound), and the unpacked size a
    // zipped document (.docx, .odt) may declare for its members together.
    static constexpr rlim_t kMemoryLimitBytes = rlim_t(2) << 30;
    static constexpr quint64 kMaxUnpackedBytes = quint64(256) << 20;
    // The deepest a web archive may nest its arrays and dictionaries, and the values it
    // may expand to (every value named from several places counted at each of them; a
    // real archive holds some dozens per resource). Its strings and data together may
    // expand to kMaxUnpackedBytes.
    static constexpr int kMaxWebArchiveDepth = 128;
    static constexpr quint64 kMaxWebArchiveValues = 250'000;
    // What libplist's XML reader may move to replace escaped characters ("&amp;"): it moves
    // the rest of a text once for each, so one text of many escapes would take it minutes.
    // At this bound the worst list reads in a few tenths of a second; a real archive's
    // escapes (in a few addresses and names; its pages are base64 data) move some kilobytes.
    static constexpr quint64 kMaxWebArchiveEscapeMoves = quint64(1) << 32;

    // The lower-case extensions convert() takes.
    static bool handles(const QString& extension);

    // The plain text (no line wrapping) of the file at `path` whose lower-case extension
    // is `extension`. Throws Error, and UserFileError for a file that is not a regular file
    // or is past the documents' bound.
    static QString convert(const QString& path, const QString& extension, int timeoutMs = kTimeoutMs);

    // Runs `program` (looked up in PATH) with `arguments`, writing `input` to its
    // standard input, and returns its standard output. Throws Error when the program is
    // missing, cannot start, exits with a non-zero status, crashes or runs past
    // `timeoutMs` (it is killed then).
    static QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs,
                          const QByteArray& input = QByteArray());

    // The HTML of a webarchive's main resource, as UTF-8. Throws Error.
    static QByteArray webArchiveHTML(const QByteArray& archive);
};

}  // namespace qn
