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

}  // namespace qn
