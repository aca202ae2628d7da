#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

// What the process was asked to do, decided from its argument vector alone.
// Switches are matched as whole arguments; every other argument is ignored.
struct CommandLine {
    enum class Mode {
        whisperSelfTest,  // "--whisper-selftest [audio file]"
        mcpServe,         // "--mcp-serve"
        runPrompt,        // "--run-prompt [--text T]... [--model M] [--card C]"
        desktop,          // none of the three
    };

    Mode mode = Mode::desktop;
    // The self-test's audio file: the argument after "--whisper-selftest", or empty.
    QString audioPath;
    // The prompt runner's values.
    QStringList texts;
    std::optional<QString> model;
    std::optional<QString> card;

    // First match wins: "--whisper-selftest" anywhere, then "--mcp-serve", then
    // "--run-prompt"; element 0 (the program's path) is scanned like any other.
    static CommandLine parse(const QStringList& args);

    // The values after each occurrence of `name`, in order; a value is consumed and
    // is not itself read as a switch; a switch in last place contributes nothing.
    static QStringList values(const QString& name, const QStringList& args);
    // The value after the first occurrence of `name`; nothing when it is missing or
    // last. Later occurrences are never looked at.
    static std::optional<QString> value(const QString& name, const QStringList& args);
};

}  // namespace qn
