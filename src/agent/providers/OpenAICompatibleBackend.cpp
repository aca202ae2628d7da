#include "agent/providers/OpenAICompatibleBackend.h"

#include <QJsonDocument>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/SseEventStream.h"
#include "agent/turns/StreamBounds.h"
#include "agent/turns/ServiceText.h"
#include "agent/providers/OpenAIChatCompletions.h"
#include "agent/providers/OpenAIResponses.h"
#include "config/Providers.h"

namespace qn {
namespace {

const QLatin1String kCustomLabel = provider::custom;
constexpr qsizetype kErrorBodyByteLimit = 4096;
constexpr qsizetype kErrorDetailCharacterLimit = 800;

// The key as configured; absent reads as empty.
QString configuredKey(const OpenAICompatibleConfig& config) { return config.apiKey.value_or(QString()); }

// A key that would split its header is refused before anything is sent.
void refuseUnsendableKey(const QString& key, const QString& label) {
    if (hasControlCharacters(key)) throw AgentError::networkError(controlCharacterKeyText(label + QStringLiteral(" API key")));
}

// Transfer failures that mean the custom endpoint is not there or not answering.
bool isNotResponding(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // the transfer time-out; cancelling is CancelledError
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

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

void setJSONContentType(QNetworkRequest& request) {
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
}

// Returns when the reply is a 2xx HTTP response, leaving its body for the reader;
// else throws with the start of the error body.
QCoro::Task<void> failIfNonSuccessStreamed(HttpStream& http, const QString& label, const QString& secret) {
    if (!http.isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response from ") + label);
    const int status = http.statusCode();
    if (status >= 200 && status <= 299) co_return;
    QByteArray body;
    try {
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

void failIfNonSuccessWhole(const HttpStream& http, const QByteArray& body, const QString& label,
                           const QString& secret) {
    if (!http.isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response from ") + label);
    const int status = http.statusCode();
    if (status >= 200 && status <= 299) return;
    throw AgentError::networkError(openAIHTTPStatusErrorText(label, status, body, secret));
}

}  // namespace

QString openAIHTTPStatusErrorText(const QString& label, int status, const QByteArray& body, const QString& secret) {
    return withBodyDetail(label + QStringLiteral(" HTTP ") + QString::number(status), body, kErrorDetailCharacterLimit,
                          secret);
}

OpenAICompatibleBackend::OpenAICompatibleBackend(Config config, QString modelName)
    : config_(std::move(config)), modelName_(std::move(modelName)) {}

bool OpenAICompatibleBackend::isOpenAIReasoningModel(const QString& modelName, const QString& providerLabel) {
    if (providerLabel != provider::openai) return false;
    const QString lower = modelName.toLower();
    for (const char* prefix : {"gpt-5", "o1", "o3", "o4"}) {
        if (lower.startsWith(QLatin1String(prefix))) return true;
    }
    return false;
}

bool OpenAICompatibleBackend::isManagedLocalBaseURL(const QUrl& url) {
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
    return withPathAppended(base, QLatin1Char('/') + component);
}

QNetworkRequest OpenAICompatibleBackend::chatCompletionsRequest() const {
    QNetworkRequest request(appendingPathComponent(config_.baseURL, QStringLiteral("chat/completions")));
    request.setTransferTimeout(chatCompletionsTimeoutSeconds(config_.baseURL) * 1000);
    setJSONContentType(request);
    const QString key = configuredKey(config_);
    switch (config_.authScheme) {
    case AuthScheme::bearer:
        if (!key.isEmpty()) {
            refuseUnsendableKey(key, config_.providerLabel);
            request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + key.toUtf8());
        } else if (config_.providerLabel != kCustomLabel) {
            throw AgentError::missingAPIKey();
        }
        break;
    case AuthScheme::xAPIKey:
        if (key.isEmpty()) throw AgentError::missingAPIKey();
        refuseUnsendableKey(key, config_.providerLabel);
        request.setRawHeader(QByteArrayLiteral("x-api-key"), key.toUtf8());
        break;
    case AuthScheme::none:
        break;
    }
    return request;
}

QNetworkRequest OpenAICompatibleBackend::responsesRequest() const {
    const QString key = configuredKey(config_);
    if (config_.authScheme != AuthScheme::bearer || key.isEmpty()) throw AgentError::missingAPIKey();
    refuseUnsendableKey(key, config_.providerLabel);
    QNetworkRequest request(appendingPathComponent(config_.baseURL, QStringLiteral("responses")));
    request.setTransferTimeout(600 * 1000);
    setJSONContentType(request);
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + key.toUtf8());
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
    ToolNameTable names(tools);
    if (isOpenAIReasoningModel(modelName_, config_.providerLabel)) {
        QNetworkRequest request = responsesRequest();
        QByteArray body = QJsonDocument(buildResponsesAPIRequest(messages, spell, tools, modelName_, identity))
                              .toJson(QJsonDocument::Compact);
        co_return co_await streamViaResponsesAPI(config_, std::move(request), std::move(body), std::move(names),
                                                 std::move(onDelta), std::move(onReasoning), std::move(cancel));
    }
    QNetworkRequest request = chatCompletionsRequest();
    const QList<AgentTool> offered = config_.supportsTools ? tools : QList<AgentTool>();
    QByteArray body = QJsonDocument(buildOpenAIRequest(messages, spell, offered, modelName_, config_.supportsStreaming,
                                                       config_.usesMaxCompletionTokens, identity))
                          .toJson(QJsonDocument::Compact);
    // Reasoning is collected into the result on this route, never handed to onReasoning.
    co_return co_await streamViaChatCompletions(config_, std::move(request), std::move(body), std::move(names),
                                                std::move(onDelta), std::move(cancel));
}

QCoro::Task<AgentTurnResult> OpenAICompatibleBackend::streamViaChatCompletions(Config config, QNetworkRequest request,
                                                                               QByteArray body, ToolNameTable names,
                                                                               OnDelta onDelta,
                                                                               CancelToken cancel) {
    const QString& label = config.providerLabel;
    const QString secret = configuredKey(config);
    // The call's own token: the caller's, or the silence bound's.
    SilenceBound silence(cancel, streamBounds().silenceMs);
    OpenAIChatStreamReader reader(label, names);
    std::optional<TransportError> transportFailure;
    std::optional<AgentError> agentFailure;
    try {
        try {
            std::unique_ptr<HttpStream> http = co_await HttpStream::send(QByteArrayLiteral("POST"), std::move(request),
                                                                         std::move(body), silence.token());
            if (config.supportsStreaming) {
                co_await failIfNonSuccessStreamed(*http, label, secret);
                SseEventStream events(*http, &silence);
                // A server that ignored "stream" answers with the whole reply.
                if (const std::optional<QByteArray> document = co_await events.jsonInsteadOfEvents()) {
                    AgentTurnResult whole = parseOpenAIDocumentInsteadOfStream(*document, label, names);
                    if (!whole.content.isEmpty() && onDelta) co_await onDelta(whole.content);
                    co_return whole;
                }
                while (std::optional<QByteArray> payload = co_await events.next()) {
                    OpenAIChatStreamReader::Pieces pieces;
                    if (!reader.read(*payload, pieces)) break;
                    if (!pieces.text.isEmpty() && onDelta) co_await onDelta(pieces.text);
                }
                // Neither a finish reason nor "[DONE]": the reply stopped part way.
                if (!reader.ended()) throw AgentError::cutOff(reader.result());
                co_return reader.result();
            }
            const QByteArray all = co_await readBoundedBody(*http, &silence, streamBounds());
            failIfNonSuccessWhole(*http, all, label, secret);
            AgentTurnResult result = parseOpenAINonStreamingBody(all, label, names);
            if (!result.content.isEmpty() && onDelta) co_await onDelta(result.content);
            co_return result;
        } catch (const AgentError&) {
            throw;
        } catch (const TransportError&) {
            throw;
        } catch (...) {
            const AgentTurnResult partial = reader.result();
            rethrowStreamFailure(silence, cancel, &partial);
        }
    } catch (const TransportError& error) {
        if (label != kCustomLabel) throw;
        transportFailure = error;
    } catch (const AgentError& error) {
        agentFailure = error.withoutSecret(secret);
    }
    if (agentFailure) throw *agentFailure;
    throw customEndpointError(*transportFailure, config.baseURL);
}

QCoro::Task<AgentTurnResult> OpenAICompatibleBackend::streamViaResponsesAPI(Config config, QNetworkRequest request,
                                                                            QByteArray body, ToolNameTable names,
                                                                            OnDelta onDelta,
                                                                            OnReasoning onReasoning,
                                                                            CancelToken cancel) {
    const QString& label = config.providerLabel;
    const QString secret = configuredKey(config);
    SilenceBound silence(cancel, streamBounds().silenceMs);
    OpenAIResponsesStreamReader reader(label, names);
    try {
        std::unique_ptr<HttpStream> http = co_await HttpStream::send(QByteArrayLiteral("POST"), std::move(request),
                                                                     std::move(body), silence.token());
        co_await failIfNonSuccessStreamed(*http, label, secret);
        SseEventStream events(*http, &silence);
        if (const std::optional<QByteArray> document = co_await events.jsonInsteadOfEvents()) {
            AgentTurnResult whole = OpenAIResponsesStreamReader::readDocument(*document, label, names);
            if (!whole.reasoningText.isEmpty() && onReasoning) co_await onReasoning(whole.reasoningText);
            if (!whole.content.isEmpty() && onDelta) co_await onDelta(whole.content);
            co_return whole;
        }
        while (std::optional<QByteArray> payload = co_await events.next()) {
            OpenAIResponsesStreamReader::Pieces pieces;
            if (!reader.read(*payload, pieces)) break;
            if (!pieces.reasoning.isEmpty() && onReasoning) co_await onReasoning(pieces.reasoning);
            if (!pieces.text.isEmpty() && onDelta) co_await onDelta(pieces.text);
        }
        // Without "response.completed" the reply stopped part way.
        if (!reader.completed()) throw AgentError::cutOff(reader.result());
        co_return reader.result();
    } catch (const AgentError& error) {
        throw error.withoutSecret(secret);
    } catch (const TransportError&) {
        throw;
    } catch (...) {
        const AgentTurnResult partial = reader.result();
        rethrowStreamFailure(silence, cancel, &partial);
    }
}

}  // namespace qn
