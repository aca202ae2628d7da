#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <optional>

class QTextDocument;

namespace qn::ui {

// Text with terminal colour sequences (SGR: ESC "[" digits and ";" "m") turned into
// visible text with style runs. Only SGR sequences are recognised and removed; every
// other escape sequence stays in the text. Stateless and safe on any thread; linear in
// the input, however many sequences or parameters it holds.
namespace ansi {

// One styled stretch of the visible text (UTF-16 offsets into AnsiText::text).
struct Run {
    qsizetype start = 0;
    qsizetype length = 0;
    QColor color{};  // the foreground (the default foreground when no colour is set)
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const Run&) const = default;
};

struct AnsiText {
    QString text;
    QList<Run> runs;  // cover the text, in order; neighbours may share a style
};

// The default foreground: white at 0.9.
QColor defaultForeground();
// The colour of SGR code 30..37 or 90..97; none for any other code.
std::optional<QColor> colorForCode(qint64 code);

AnsiText parse(const QString& input);

// The parsed text as the content of `doc`, in `baseFont` (bold and italic faces of it
// where the runs ask for them).
void fillDocument(QTextDocument& doc, const AnsiText& parsed, const QFont& baseFont);

// The height of an ANSI panel's text area in points: 18 per line (pieces between
// "\n") plus 16, at least 60.
double estimatedHeight(const QString& raw);

}  // namespace ansi
}  // namespace qn::ui
