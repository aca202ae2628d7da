#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "agent/services/OneShotTurn.h"
#include "agent/services/TranslationError.h"

namespace qn {

// Translates a transcript into a named language with one model turn (no
// conversation, no tools, nothing shown while it streams). A plain value holding its
// model and credentials; every call makes a new backend and spell, so calls may run
// at the same time.
class Translator {
public:
    // `makeBackend` is BackendFactory::backend unless a test puts in its own.
    Translator(ModelID modelID, Creds creds, BackendMaker makeBackend = &BackendFactory::backend);
    // With the translation model of the task-role defaults.
    explicit Translator(Creds creds);

    const ModelID& modelID() const { return modelID_; }
    const Creds& creds() const { return creds_; }

    // "You are a professional translator. Translate the provided transcript to " +
    // `language` (verbatim) + ". Preserve paragraph structure, speaker turns, and line
    // breaks exactly. Return only the translated text with no preamble or commentary."
    static QString systemPrompt(const QString& language);

    // The spell of a translation: id "translate", name "Translate", the model's name
    // alone (without its provider), systemPrompt(language), no description, no tools.
    Spell spell(const QString& language) const;

    // The translation, exactly as the model returned it. An empty text is sent like
    // any other. Throws TranslationError::factoryError with the factory's text when no
    // backend can be made; the backend's own errors unchanged; CancelledError.
    QCoro::Task<QString> translate(QString text, QString language, CancelToken cancel = CancelToken()) const;

private:
    ModelID modelID_;
    Creds creds_;
    BackendMaker makeBackend_;
};

}  // namespace qn
