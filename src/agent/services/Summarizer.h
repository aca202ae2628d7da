#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "agent/services/OneShotTurn.h"
#include "agent/services/SummarizeError.h"

namespace qn {

// Turns a raw voice transcript into a sectioned Markdown summary with one model turn
// (no conversation, no tools, nothing shown while it streams). A plain value holding
// its model and credentials; every call makes a new backend and spell, so calls may
// run at the same time.
class Summarizer {
public:
    // The instructions of every summary (759 characters, no final line break).
    static const QString systemPrompt;

    // `makeBackend` is BackendFactory::backend unless a test puts in its own.
    Summarizer(ModelID modelID, Creds creds, BackendMaker makeBackend = &BackendFactory::backend);
    // With the summary model of the task-role defaults.
    explicit Summarizer(Creds creds);

    const ModelID& modelID() const { return modelID_; }
    const Creds& creds() const { return creds_; }

    // The spell of a summary: id "summarize", name "Summarize", the model's name alone
    // (without its provider), systemPrompt, no description, no tools.
    Spell spell() const;

    // The summary, exactly as the model returned it (not trimmed). Throws
    // SummarizeError::emptyText for an empty text (a text of spaces is sent), without
    // asking for a backend; SummarizeError::factoryError with the factory's text when
    // no backend can be made; the backend's own errors unchanged; CancelledError.
    QCoro::Task<QString> summarize(QString text, CancelToken cancel = CancelToken()) const;

private:
    ModelID modelID_;
    Creds creds_;
    BackendMaker makeBackend_;
};

}  // namespace qn
