// One request line through the headless MCP server. The reply must be nothing or one
// line of valid, strict JSON-RPC 2.0: "jsonrpc" "2.0", exactly one of "result" and
// "error" (an integer code and a text message), and an "id" only when the request had
// a readable one, echoed byte for byte.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/headless/HeadlessMCPServe.h"
#include "core/StrictJson.h"
#include "mcp/MCPServer.h"

namespace {

const qn::MCPServer& registry() {
    static const qn::MCPServer server = [] {
        qn::MCPServer s;
        s.registerTool({QStringLiteral("echo"), QStringLiteral("Echoes its arguments."),
                        QByteArrayLiteral(R"({"type":"object"})"), [](QJsonObject args) -> QCoro::Task<QString> {
                            co_return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
                        }});
        return s;
    }();
    return server;
}

QCoro::Task<void> capture(QCoro::Task<std::optional<QByteArray>> task, std::optional<QByteArray>* out, bool* done) {
    *out = co_await std::move(task);
    *done = true;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (line.contains('\n')) return 0;  // one line at a time, as the reader hands them over

    std::optional<QByteArray> reply;
    bool done = false;
    // The echo tool never waits, so the whole reply is made before this returns.
    capture(qn::HeadlessMCPServe::reply(registry(), line), &reply, &done);
    check(done);
    if (!reply) return 0;

    check(!reply->contains('\n'));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(qn::withEscapedByteOrderMarks(*reply), &error);
    check(error.error == QJsonParseError::NoError && doc.isObject());
    check(qn::strictJsonFault(*reply) == nullptr);
    const QJsonObject object = doc.object();
    check(object.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0")));
    const bool hasResult = object.contains(QStringLiteral("result"));
    const bool hasError = object.contains(QStringLiteral("error"));
    check(hasResult != hasError);
    if (hasResult) check(object.value(QStringLiteral("result")).isObject());
    if (hasError) {
        const QJsonObject e = object.value(QStringLiteral("error")).toObject();
        check(e.value(QStringLiteral("code")).isDouble() && e.value(QStringLiteral("message")).isString());
    }
    const auto sentId = qn::topLevelMember(line, QLatin1StringView("id"));
    const auto echoedId = qn::topLevelMember(*reply, QLatin1StringView("id"));
    if (echoedId) check(sentId && *sentId == *echoedId);
    return 0;
}
