/*
 * Turns the endpoint text of the S3 settings into host[:port] plus a scheme. One function parses
 * and judges the text; the other applies that result to a whole config, and only when a scheme was
 * found and the rest is usable.
 */
#include "config/S3Config.h"

#include <utility>

#include "core/TextTrim.h"

namespace qn {

S3Endpoint readS3Endpoint(const QString& typed) {
    S3Endpoint out;
    QString rest = text::trimBlanks(typed);
    for (const auto& [scheme, https] : {std::pair{QLatin1String("http://"), false}, std::pair{QLatin1String("https://"), true}}) {
        if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
            rest = rest.mid(scheme.size());
            out.https = https;
        }
    }
    while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    out.hostPort = rest;
    for (const QChar c : rest) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') ||
            c == QLatin1Char('@') || c == QLatin1Char('\\')) {
            out.valid = false;
        }
    }
    if (out.https && rest.isEmpty()) out.valid = false;
    return out;
}

S3Config withEndpointSchemeRead(S3Config config) {
    if (!config.endpoint) return config;
    const S3Endpoint endpoint = readS3Endpoint(*config.endpoint);
    // Without a scheme the stored useHTTPS keeps its say.
    if (endpoint.https && endpoint.valid) {
        config.endpoint = endpoint.hostPort;
        config.useHTTPS = *endpoint.https;
    }
    return config;
}

}  // namespace qn
