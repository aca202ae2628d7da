/*
 * Summarizes a transcript with a single model turn. summarize() turns away empty text itself and
 * leaves the rest to runOneShotTurn(), passing the fixed prompt in a spell and a handler that
 * rewraps a factory error as SummarizeError.
 */
#include "agent/services/Summarizer.h"

namespace qn {

namespace {

// The unreachable co_return makes this a coroutine, so the throw is kept in the task and surfaces
// when the caller awaits it, not when summarize() is called.
QCoro::Task<QString> emptyTextFailure() {
    throw SummarizeError::emptyText();
    co_return QString();
}

}  // namespace

const QString Summarizer::systemPrompt = QStringLiteral(
    "You are summarizing a raw voice transcript from a meeting or conversation.\n"
    "The input may have speech-to-text artifacts: run-on sentences, missing punctuation, repeated words, or "
    "filler "
    "words.\n"
    "\n"
    "Produce a clean, well-structured markdown document with these sections (omit any that don't apply):\n"
    "\n"
    "## Summary\n"
    "2\u20133 sentence overview of what was discussed.\n"
    "\n"
    "## Key Points\n"
    "Bullet list of the most important takeaways.\n"
    "\n"
    "## Decisions & Action Items\n"
    "Bullet list of any decisions made or tasks/follow-ups mentioned.\n"
    "\n"
    "## Notable Details\n"
    "Names, numbers, dates, or specifics worth preserving.\n"
    "\n"
    "Rules:\n"
    "- Use clear, professional prose. Fix grammar and punctuation.\n"
    "- Be concise \u2014 capture substance, not filler.\n"
    "- Return only the formatted markdown. No preamble, no commentary.");

Summarizer::Summarizer(ModelID modelID, Creds creds, BackendMaker makeBackend)
    : modelID_(std::move(modelID)), creds_(std::move(creds)), makeBackend_(std::move(makeBackend)) {}

Summarizer::Summarizer(Creds creds) : Summarizer(TaskRoleMap::defaultMap().summarize, std::move(creds)) {}

Spell Summarizer::spell() const {
    Spell s;
    s.id = QStringLiteral("summarize");
    s.name = QStringLiteral("Summarize");
    // Just the name goes into the spell; the full modelID_ reaches the backend maker separately.
    s.model = modelID_.name;
    s.systemPrompt = systemPrompt;
    return s;
}

QCoro::Task<QString> Summarizer::summarize(QString text, CancelToken cancel) const {
    if (text.isEmpty()) return emptyTextFailure();
    // Not a coroutine itself: backend maker, model, credentials and spell are copied into the
    // turn's own frame, so the task does not need this object afterwards.
    return runOneShotTurn(
        makeBackend_, modelID_, creds_, spell(), std::move(text),
        [](const BackendFactory::Error& error) { throw SummarizeError::factoryError(error.message()); },
        std::move(cancel));
}

}  // namespace qn
