/*
 * Runs a table of argument lists through CommandLine::parse and checks the mode it picks and the
 * values it collects. Each row carries its arguments and all the expected results, so one test
 * body serves every row and a new situation needs only a new row.
 */
#include <gtest/gtest.h>

#include "app/headless/CommandLine.h"

namespace qn {
namespace {

using Mode = CommandLine::Mode;

struct CommandLineCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    QStringList args;
    Mode mode;
    // An empty QString equals a null one, so {} here can't tell a missing path from an empty one.
    QString audio;
    QStringList texts;
    // Unlike the path, an absent value and an empty one compare as different here.
    std::optional<QString> model;
    std::optional<QString> card;
};
// GoogleTest finds this by argument-dependent lookup, so it stays in the struct's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }


class CommandLineCases : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineCases, PicksModeAndValues) {
    const CommandLineCase& c = GetParam();
    const CommandLine line = CommandLine::parse(c.args);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.audioPath, c.audio);
    EXPECT_EQ(line.texts, c.texts);
    EXPECT_EQ(line.model, c.model);
    EXPECT_EQ(line.card, c.card);
}

const QString prog = QStringLiteral("/usr/bin/orvex-note");

// The rows fix the precedence: self-test, then serve, then prompt, else desktop, whatever the
// order of the switches. A mode switch counts even where a value is expected: "--text --mcp-serve"
// gives mcpServe and no texts. Within a prompt run, "--text --text x" takes the second "--text" as
// the value and leaves x unused.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    ::testing::Values(
        CommandLineCase{"nothing", {prog}, Mode::desktop, {}, {}, {}, {}},
        CommandLineCase{"prefix_is_not_a_switch", {prog, "--mcp-serve-now", "--run-promptx"}, Mode::desktop, {}, {}, {}, {}},
        CommandLineCase{"selftest_last", {prog, "--whisper-selftest"}, Mode::whisperSelfTest, {}, {}, {}, {}},
        CommandLineCase{"selftest_wins_and_takes_a_switch_as_path",
             {prog, "--mcp-serve", "--whisper-selftest", "--run-prompt"}, Mode::whisperSelfTest, "--run-prompt", {}, {}, {}},
        CommandLineCase{"selftest_with_file", {prog, "--whisper-selftest", "a.wav"}, Mode::whisperSelfTest, "a.wav", {}, {}, {}},
        CommandLineCase{"serve_beats_prompt", {prog, "--run-prompt", "--mcp-serve"}, Mode::mcpServe, {}, {}, {}, {}},
        CommandLineCase{"serve_as_a_value_still_counts", {prog, "--run-prompt", "--text", "--mcp-serve"}, Mode::mcpServe, {}, {}, {}, {}},
        CommandLineCase{"prompt_alone", {prog, "--run-prompt"}, Mode::runPrompt, {}, {}, {}, {}},
        CommandLineCase{"texts_in_order", {prog, "--run-prompt", "--text", "a", "--text", "b"}, Mode::runPrompt, {}, {"a", "b"}, {}, {}},
        CommandLineCase{"text_value_is_consumed", {prog, "--run-prompt", "--text", "--text", "x"}, Mode::runPrompt, {}, {"--text"}, {}, {}},
        CommandLineCase{"text_last_adds_nothing", {prog, "--run-prompt", "--text"}, Mode::runPrompt, {}, {}, {}, {}},
        CommandLineCase{"first_model_wins", {prog, "--run-prompt", "--model", "m1", "--model", "m2"}, Mode::runPrompt, {}, {}, QString("m1"), {}},
        CommandLineCase{"model_last_is_none", {prog, "--run-prompt", "--model"}, Mode::runPrompt, {}, {}, {}, {}},
        CommandLineCase{"card_and_empty_text", {prog, "--card", "C1", "--run-prompt", "--text", ""}, Mode::runPrompt, {}, {""}, {}, QString("C1")}),
    [](const ::testing::TestParamInfo<CommandLineCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace qn
