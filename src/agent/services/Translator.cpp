/*
 * Translates a transcript with a single model turn: the target language is written into the system
 * prompt and the transcript is sent as the user message. Factory errors come out as
 * TranslationError.
 */
#include "agent/services/Translator.h"

namespace qn {

Translator::Translator(ModelID modelID, Creds creds, BackendMaker makeBackend)
    : modelID_(std::move(modelID)), creds_(std::move(creds)), makeBackend_(std::move(makeBackend)) {}

Translator::Translator(Creds creds) : Translator(TaskRoleMap::defaultMap().translate, std::move(creds)) {}

QString Translator::systemPrompt(const QString& language) {
    // The language is inserted as given: "French" yields "transcript to French. Preserve paragraph
    // structure".
    return QStringLiteral("You are a professional translator. Translate the provided transcript to ") +
           language +
           QStringLiteral(
               ". Preserve paragraph structure, speaker turns, and line breaks exactly. Return only the "
               "translated text with no preamble or commentary.");
}

Spell Translator::spell(const QString& language) const {
    Spell s;
    s.id = QStringLiteral("translate");
    s.name = QStringLiteral("Translate");
    s.model = modelID_.name;
    s.systemPrompt = systemPrompt(language);
    return s;
}

QCoro::Task<QString> Translator::translate(QString text, QString language, CancelToken cancel) const {
    // An empty text is not turned away here; it starts a turn like any other.
    return runOneShotTurn(
        makeBackend_, modelID_, creds_, spell(language), std::move(text),
        [](const BackendFactory::Error& error) { throw TranslationError::factoryError(error.message()); },
        std::move(cancel));
}

}  // namespace qn
