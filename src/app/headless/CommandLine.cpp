/*
 * Turns the argument list into one mode plus that mode's values; the first matching switch returns
 * at once and leaves the other modes' fields at their defaults.
 */
#include "app/headless/CommandLine.h"

namespace qn {

QStringList CommandLine::values(const QString& name, const QStringList& args) {
    QStringList out;
    qsizetype i = 0;
    while (i < args.size()) {
        // For "--text --text a" the second "--text" becomes the value, i goes from 0 to 2 and "a"
        // is skipped.
        if (args[i] == name && i + 1 < args.size()) {
            out.append(args[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

std::optional<QString> CommandLine::value(const QString& name, const QStringList& args) {
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size()) return std::nullopt;
    return args[i + 1];
}

CommandLine CommandLine::parse(const QStringList& args) {
    CommandLine line;
    const qsizetype selfTest = args.indexOf(QStringLiteral("--whisper-selftest"));
    if (selfTest >= 0) {
        line.mode = Mode::whisperSelfTest;
        if (selfTest + 1 < args.size()) line.audioPath = args[selfTest + 1];
        return line;
    }
    if (args.contains(QStringLiteral("--mcp-serve"))) {
        line.mode = Mode::mcpServe;
        return line;
    }
    if (args.contains(QStringLiteral("--run-prompt"))) {
        line.mode = Mode::runPrompt;
        line.texts = values(QStringLiteral("--text"), args);
        // Each lookup scans the whole list afresh, so "--text --model m" yields "--model" as a
        // text and also sets the model to "m".
        line.model = value(QStringLiteral("--model"), args);
        line.card = value(QStringLiteral("--card"), args);
        return line;
    }
    return line;
}

}  // namespace qn
