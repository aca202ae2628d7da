#pragma once

#include <QString>
#include <array>

namespace qn::config_detail {

// The keychain accounts of the credentials, in the order of the Creds fields.
inline const std::array<QString, 10> kCredsAccounts = {
    QStringLiteral("anthropic"),  QStringLiteral("deepgram"),        QStringLiteral("youtube"),
    QStringLiteral("grok"),       QStringLiteral("openai"),          QStringLiteral("google"),
    QStringLiteral("openrouter"), QStringLiteral("custom_base_url"), QStringLiteral("custom_api_key"),
    QStringLiteral("hf_token"),
};

// The keychain accounts of the S3 settings, in the order of the S3Config fields.
inline const std::array<QString, 8> kS3Accounts = {
    QStringLiteral("s3_bucket"),   QStringLiteral("s3_region"),   QStringLiteral("s3_access_key_id"),
    QStringLiteral("s3_secret_access_key"), QStringLiteral("s3_prefix"), QStringLiteral("s3_endpoint"),
    QStringLiteral("s3_use_path_style"), QStringLiteral("s3_use_https"),
};

}  // namespace qn::config_detail
