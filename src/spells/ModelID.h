#pragma once

#include <QHash>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <optional>

namespace qn {

// A language model: the id of its provider and the model's name at that provider.
// Stored and exchanged as the qualified text "provider/name"; a text without "/"
// names an Anthropic model.
struct ModelID {
    QString provider;  // "anthropic", "openai", "xai", "google-openai", "mlx-local", ...
    QString name;      // sent to the provider unchanged; may itself contain "/"

    ModelID() = default;
    // Memberwise; checks nothing.
    ModelID(QString providerArg, QString nameArg) : provider(std::move(providerArg)), name(std::move(nameArg)) {}

    // Lenient parser of a qualified text. Trims white space and line breaks at both
    // ends; no "/" means provider "anthropic" with the whole text as the name; else
    // the text before the first "/" is the provider and the rest the name. Empty
    // text, an empty provider or an empty name name no model.
    static std::optional<ModelID> fromQualified(const QString& text);

    // provider + "/" + name.
    QString qualified() const;
    // Same as qualified().
    QString description() const { return qualified(); }

    // Label of the provider for menus and badges ("Claude", "GPT", ...; any other
    // provider capitalised word by word).
    QString providerShortName() const;

    // True exactly for the two local model servers "mlx-local" and "ollama".
    bool isLocalProvider() const;

    // Compares provider, then name, as texts (canonical equivalence, case-sensitive).
    friend bool operator==(const ModelID& a, const ModelID& b);
    friend bool operator!=(const ModelID& a, const ModelID& b) { return !(a == b); }

    // Single-value form: the qualified text as one JSON string.
    QJsonValue encode() const { return QJsonValue(qualified()); }
    // Parses a single string value. Throws qn::Error "ModelID must be a non-empty
    // qualified string" when the text names no model, and a type error when the value
    // is not a string.
    static ModelID decode(const QJsonValue& value);
};

size_t qHash(const ModelID& id, size_t seed = 0) noexcept;

// Default model of each task role.
struct TaskRoleMap {
    ModelID chat;
    ModelID summarize;
    ModelID translate;
    ModelID ingestURL;

    // chat, translate, ingestURL: "anthropic/claude-haiku-4-5-20251001";
    // summarize: "anthropic/claude-sonnet-4-6".
    static const TaskRoleMap& defaultMap();
};

}  // namespace qn

Q_DECLARE_METATYPE(qn::ModelID)
