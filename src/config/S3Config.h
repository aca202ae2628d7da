#pragma once

#include <QString>
#include <optional>

namespace qn {

// The S3 backup settings, stored as eight keychain accounts (named beside each field).
struct S3Config {
    QString bucket{};                   // "s3_bucket"
    QString region{};                   // "s3_region"
    QString accessKeyID{};              // "s3_access_key_id"
    QString secretAccessKey{};          // "s3_secret_access_key"
    QString prefix{};                   // "s3_prefix" (no item when empty)
    std::optional<QString> endpoint{};  // "s3_endpoint" (no item when absent or empty)
    bool usePathStyle = false;        // "s3_use_path_style": "true" / "false"
    bool useHTTPS = true;             // "s3_use_https": "true" / "false"

    bool operator==(const S3Config&) const = default;
};

// An endpoint as typed (or as stored by a version that kept what was typed), read as
// host[:port]: blanks and tabs around it, an "http://" or "https://" in front (any case,
// which also says whether to use HTTPS) and slashes at the end taken off. Not `valid`
// when what is left is no host[:port] (a path, another scheme, spaces inside).
struct S3Endpoint {
    QString hostPort{};
    std::optional<bool> https{};
    bool valid = true;
};
S3Endpoint readS3Endpoint(const QString& typed);

// `config` with an endpoint stored with its scheme read as the settings form now saves
// it: host[:port], the scheme deciding HTTPS. Anything else is left as it is.
S3Config withEndpointSchemeRead(S3Config config);

}  // namespace qn
