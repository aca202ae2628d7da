/*
 * Runs one model turn against an OpenAI-compatible server, over either the Responses route or the
 * chat-completions route. stream() picks the route from the model name and provider label, then
 * fills a ModelCall with the request, its JSON body and a wire that knows how to read the answer.
 * The wire checks the status, feeds events to its reader, and can also read an answer that is one
 * JSON document. Its reader gathers state as events arrive, so each call gets a new wire.
 */
#include "agent/providers/OpenAICompatibleBackend.h"

#include <QJsonDocument>

#include "agent/turns/AgentError.h"
#include "agent/turns/ModelStream.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/StreamBounds.h"
#include "agent/turns/ServiceText.h"
#include "agent/providers/OpenAIChatCompletions.h"
#include "agent/providers/OpenAIResponses.h"
#include "config/Providers.h"

namespace qn {
namespace {

const QLatin1String kCustomLabel = provider::custom;
// Bounds what is read of an error body on the streaming path. UTF-8 takes at most four bytes a
// character, so 4096 bytes hold at least 1024 characters, more than the 800 that may be quoted.
constexpr qsizetype kErrorBodyByteLimit = 4096;
constexpr qsizetype kErrorDetailCharacterLimit = 800;

// The key as configured; absent reads as empty.
QString configuredKey(const OpenAICompatibleConfig& config) { return config.apiKey.value_or(QString()); }

// A key that would split its header is refused before anything is sent.
void refuseUnsendableKey(const QString& key, const QString& label) {
    if (hasControlCharacters(key)) throw AgentError::networkError(controlCharacterKeyText(label + QStringLiteral(" API key")));
}

// Transfer failures that mean the custom endpoint is not there or not answering.
bool isNotResponding(TransportError::Code code) {
    switch (code) {
    case TransportError::Code::connectionRefused:
    case TransportError::Code::hostNotFound:
    case TransportError::Code::timedOut:
    case TransportError::Code::connectionClosed:
        return true;
    default:
        return false;
    }
}

// Drops the leading "Network error: " because customEndpointError builds a sentence of its own
// around the rest: "Network error: bad reply" becomes "bad reply" and is shown after the host
// name.
QString transportDescription(const TransportError& error) {
    QString text = error.message();
    const QLatin1String prefix("Network error: ");
    if (text.startsWith(prefix)) text.remove(0, prefix.size());
    return text;
}

AgentError customEndpointError(const TransportError& error, const QUrl& baseURL) {
    if (isNotResponding(error.code())) {
        return AgentError::networkError(OpenAICompatibleBackend::customEndpointNotRespondingText(baseURL));
    }
    return AgentError::networkError(
        OpenAICompatibleBackend::customEndpointFailureText(baseURL, transportDescription(error)));
}

// Returns when the reply is a 2xx HTTP response, leaving its body for the reader;
// else throws with the start of the error body.
QCoro::Task<void> failIfNonSuccessStreamed(HttpStream& http, const QString& label, const QString& secret) {
    if (!http.isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response from ") + label);
    const int status = http.statusCode();
    if (status >= 200 && status <= 299) co_return;
    QByteArray body;
    try {
        // Reads until the limit is reached or an empty chunk marks the end. The size is tested
        // before a read, so the last chunk may overshoot: 4000 bytes plus a chunk of 1000 makes
        // 5000, which truncate() cuts back to 4096.
        while (body.size() < kErrorBodyByteLimit) {
            const QByteArray chunk = co_await http.read();
            if (chunk.isEmpty()) break;
            body.append(chunk);
        }
    } catch (const TransportError&) {
        // What arrived before the failure is still the best detail there is.
    }
    body.truncate(kErrorBodyByteLimit);
    throw AgentError::networkError(openAIHTTPStatusErrorText(label, status, body, secret));
}

// The same for a reply asked for as one document: an error body is read whole (within
// the answer bound) before its start is quoted.
QCoro::Task<void> failIfNonSuccessWhole(HttpStream& http, CancelDeadline& silence, const QString& label,
                                        const QString& secret) {
    if (!http.isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response from ") + label);
    const int status = http.statusCode();
    if (status >= 200 && status <= 299) co_return;
    const QByteArray body = co_await readBoundedBody(http, &silence, streamBounds());
    throw AgentError::networkError(openAIHTTPStatusErrorText(label, status, body, secret));
}

// The chat-completions wire: events until "[DONE]" (a finish reason ends the answer
// too), or one document when the provider does not stream. Reasoning is collected into
// the result, never handed on.
class ChatWire final : public StreamWire {
public:
    // names is copied into names_ before it is moved into reader_. Members are initialised in the
    // order of their declaration, so names_ must stay declared ahead of reader_; otherwise it
    // would copy a moved-from table.
    ChatWire(const OpenAICompatibleConfig& config, ToolNameTable names)
        : label_(config.providerLabel), secret_(configuredKey(config)), streaming_(config.supportsStreaming),
          names_(names), reader_(config.providerLabel, std::move(names)) {}

    // Not a coroutine itself: it hands back the helper's task. The helpers hold references to
    // label_ and secret_, so the wire must stay alive until that task has finished.
    QCoro::Task<void> checkHead(HttpStream& http, CancelDeadline& silence) override {
        if (streaming_) return failIfNonSuccessStreamed(http, label_, secret_);
        return failIfNonSuccessWhole(http, silence, label_, secret_);
    }
    bool read(QByteArrayView payload, StreamPieces& out) override {
        OpenAIChatStreamReader::Pieces pieces;
        const bool more = reader_.read(payload, pieces);
        out.text = std::move(pieces.text);
        return more;
    }
    bool ended() const override { return reader_.ended(); }
    AgentTurnResult result() const override { return reader_.result(); }
    // With streaming on, a lone document is an unexpected answer and may carry an "error" object;
    // with streaming off it is the normal one. Neither parser uses reader_.
    AgentTurnResult readDocument(const QByteArray& document) const override {
        if (streaming_) return parseOpenAIDocumentInsteadOfStream(document, label_, names_);
        return parseOpenAINonStreamingBody(document, label_, names_);
    }

private:
    QString label_;
    QString secret_;
    bool streaming_;
    ToolNameTable names_;
    OpenAIChatStreamReader reader_;
};

// The Responses wire: events until "response.completed" (or "[DONE]").
class ResponsesWire final : public StreamWire {
public:
    ResponsesWire(const OpenAICompatibleConfig& config, ToolNameTable names)
        : label_(config.providerLabel), secret_(configuredKey(config)), names_(names),
          reader_(config.providerLabel, std::move(names)) {}

    // The request on this route asks for a stream in every case, so the streamed check fits and
    // the deadline parameter stays unused.
    QCoro::Task<void> checkHead(HttpStream& http, CancelDeadline&) override {
        return failIfNonSuccessStreamed(http, label_, secret_);
    }
    bool read(QByteArrayView payload, StreamPieces& out) override {
        OpenAIResponsesStreamReader::Pieces pieces;
        const bool more = reader_.read(payload, pieces);
        out = {std::move(pieces.reasoning), std::move(pieces.text)};
        return more;
    }
    // Stricter than the end of reading: "[DONE]" stops read(), yet only a completed or incomplete
    // event that carries a response object makes this true.
    bool ended() const override { return reader_.completed(); }
    AgentTurnResult result() const override { return reader_.result(); }
    AgentTurnResult readDocument(const QByteArray& document) const override {
        return OpenAIResponsesStreamReader::readDocument(document, label_, names_);
    }

private:
    QString label_;
    QString secret_;
    ToolNameTable names_;
    OpenAIResponsesStreamReader reader_;
};

// The turn, with a "custom" endpoint's transfer failure worded to point the user at its
// settings.
QCoro::Task<AgentTurnResult> streamTurn(ModelCall call, QString label, QUrl baseURL, OnDelta onDelta,
                                        OnReasoning onReasoning, CancelToken cancel) {
    // Holds the failure past the end of the handler, where the reworded error is thrown. label and
    // baseURL are parameters by value because both are read after the turn has been suspended.
    std::optional<TransportError> failure;
    try {
        co_return co_await streamModelTurn(std::move(call), std::move(onDelta), std::move(onReasoning),
                                           std::move(cancel));
    } catch (const TransportError& error) {
        if (label != kCustomLabel) throw;
        failure = error;
    }
    throw customEndpointError(*failure, baseURL);
}

}  // namespace

QString openAIHTTPStatusErrorText(const QString& label, int status, const QByteArray& body, const QString& secret) {
    return withBodyDetail(label + QStringLiteral(" HTTP ") + QString::number(status), body, kErrorDetailCharacterLimit,
                          secret);
}

OpenAICompatibleBackend::OpenAICompatibleBackend(Config config, QString modelName)
    : config_(std::move(config)), modelName_(std::move(modelName)) {}

bool OpenAICompatibleBackend::isOpenAIReasoningModel(const QString& modelName, const QString& providerLabel) {
    // The label decides first: the same model name behind another provider stays on chat
    // completions. For "openai", "GPT-5-mini" is lowered to "gpt-5-mini" and matches, while
    // "gpt-4o" starts with none of the prefixes.
    if (providerLabel != provider::openai) return false;
    const QString lower = modelName.toLower();
    for (const char* prefix : {"gpt-5", "o1", "o3", "o4"}) {
        if (lower.startsWith(QLatin1String(prefix))) return true;
    }
    return false;
}

bool OpenAICompatibleBackend::isManagedLocalBaseURL(const QUrl& url) {
    // QUrl::port() gives -1 when the address names no port, so the bare host does not match. The
    // host is compared as text, so "localhost" with port 8080 does not match either.
    return url.host() == QLatin1String("127.0.0.1") && url.port() == 8080;
}

bool OpenAICompatibleBackend::isManagedLocal(const Config& config) {
    return config.providerLabel == provider::mlxLocal && isManagedLocalBaseURL(config.baseURL);
}

int OpenAICompatibleBackend::chatCompletionsTimeoutSeconds(const QUrl& baseURL) {
    const QString host = baseURL.host();
    if (host.isEmpty()) return 60;
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")) return 600;
    for (const char* prefix : {"10.", "192.168.", "172."}) {
        if (host.startsWith(QLatin1String(prefix))) return 600;
    }
    return 60;
}

QUrl OpenAICompatibleBackend::appendingPathComponent(const QUrl& base, const QString& component) {
    // The component may hold several segments: "chat/completions" on a base path "/v1" gives
    // "/v1/chat/completions".
    return withPathAppended(base, QLatin1Char('/') + component);
}

HttpCall OpenAICompatibleBackend::chatCompletionsRequest() const {
    HttpCall request;
    request.verb = "POST";
    request.url = appendingPathComponent(config_.baseURL, QStringLiteral("chat/completions"));
    // Seconds to milliseconds: 600 becomes 600000. It limits the time without a byte, not the
    // length of the whole answer, so a long reply that keeps sending is not cut off.
    request.noProgressMs = chatCompletionsTimeoutSeconds(config_.baseURL) * 1000;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    const QString key = configuredKey(config_);
    switch (config_.authScheme) {
    case AuthScheme::bearer:
        // An empty key is an error here except for the custom label, whose request then goes out
        // with no Authorization header at all.
        if (!key.isEmpty()) {
            refuseUnsendableKey(key, config_.providerLabel);
            request.headers.append({"Authorization", "Bearer " + key.toUtf8()});
        } else if (config_.providerLabel != kCustomLabel) {
            throw AgentError::missingAPIKey();
        }
        break;
    case AuthScheme::xAPIKey:
        if (key.isEmpty()) throw AgentError::missingAPIKey();
        refuseUnsendableKey(key, config_.providerLabel);
        request.headers.append({"x-api-key", key.toUtf8()});
        break;
    case AuthScheme::none:
        break;
    }
    return request;
}

HttpCall OpenAICompatibleBackend::responsesRequest() const {
    const QString key = configuredKey(config_);
    // Only a bearer key fits this route. Another scheme is reported as a missing key even when
    // apiKey is filled in.
    if (config_.authScheme != AuthScheme::bearer || key.isEmpty()) throw AgentError::missingAPIKey();
    refuseUnsendableKey(key, config_.providerLabel);
    HttpCall request;
    request.verb = "POST";
    request.url = appendingPathComponent(config_.baseURL, QStringLiteral("responses"));
    request.noProgressMs = 600 * 1000;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}};
    return request;
}

QString OpenAICompatibleBackend::customEndpointNotRespondingText(const QUrl& baseURL) {
    const QString host = baseURL.host().isEmpty() ? QStringLiteral("your endpoint") : baseURL.host();
    return QStringLiteral("Custom endpoint at ") + host +
           QStringLiteral(" didn\u2019t respond \u2014 is your server running? Check Settings \u2192 API Keys \u2192 "
                          "Custom endpoint.");
}

QString OpenAICompatibleBackend::customEndpointFailureText(const QUrl& baseURL, const QString& description) {
    const QString host = baseURL.host().isEmpty() ? QStringLiteral("your endpoint") : baseURL.host();
    return QStringLiteral("Custom endpoint at ") + host + QStringLiteral(" \u2014 ") + description +
           QStringLiteral(". Check Settings \u2192 API Keys \u2192 Custom endpoint.");
}

QCoro::Task<AgentTurnResult> OpenAICompatibleBackend::stream(const QList<AgentMessage>& messages, const Spell& spell,
                                                             const QList<AgentTool>& tools, OnDelta onDelta,
                                                             OnReasoning onReasoning, CancelToken cancel) {
    // Everything that reads the arguments happens before the first suspension.
    if (isManagedLocal(config_)) {
        throw AgentError::networkError(QStringLiteral(
            "Local AI is not available in this build. Use a cloud provider, or configure Settings \u2192 API Keys "
            "\u2192 Custom endpoint to point Orvex Razi at your own server."));
    }
    const QString identity = modelIdentityPrompt(modelName_, config_.providerLabel);
    // Maps wire names back to the real ones for the reader. The Responses request builder makes
    // its own table from the same list, so the names it sends are the ones this table can read
    // back.
    ToolNameTable names(tools);
    ModelCall call;
    // The route also decides which settings count: supportsTools, supportsStreaming and
    // usesMaxCompletionTokens are read only in the chat branch.
    if (isOpenAIReasoningModel(modelName_, config_.providerLabel)) {
        call.http = responsesRequest();
        call.http.body = QJsonDocument(buildResponsesAPIRequest(messages, spell, tools, modelName_, identity))
                             .toJson(QJsonDocument::Compact);
        call.wire = std::make_unique<ResponsesWire>(config_, std::move(names));
    } else {
        call.http = chatCompletionsRequest();
        // With tools unsupported, an empty list goes to the request builder, and the body then has
        // no "tools" member.
        const QList<AgentTool> offered = config_.supportsTools ? tools : QList<AgentTool>();
        call.http.body = QJsonDocument(buildOpenAIRequest(messages, spell, offered, modelName_,
                                                          config_.supportsStreaming, config_.usesMaxCompletionTokens,
                                                          identity))
                             .toJson(QJsonDocument::Compact);
        call.wire = std::make_unique<ChatWire>(config_, std::move(names));
        // Tells the turn whether to expect events or one document. It must agree with the "stream"
        // value in the body, so both come from the same setting.
        call.events = config_.supportsStreaming;
        // Reasoning is collected into the result on this route, never handed to onReasoning.
        onReasoning = OnReasoning();
    }
    call.secret = configuredKey(config_);
    co_return co_await streamTurn(std::move(call), config_.providerLabel, config_.baseURL, std::move(onDelta),
                                  std::move(onReasoning), std::move(cancel));
}

}  // namespace qn
