#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

#include "backup/S3Backup.h"
#include "config/S3Config.h"

namespace qn::ui {

// The rules of the "Backup" tab: when "Save" may store, the settings it stores, the
// outcome texts, the status colour and the last-backup line.
struct BackupRules {
    // The form as typed.
    struct Form {
        QString bucket{};
        QString region = QStringLiteral("us-east-1");
        QString accessKey{};
        QString secretKey{};
        QString prefix{};
        QString endpoint{};
        bool usePathStyle = false;
        bool useHTTPS = true;
    };

    // The endpoint field read as host[:port] (see readS3Endpoint).
    using Endpoint = S3Endpoint;
    static Endpoint readEndpoint(const QString& typed);
    // The line under the endpoint field: how a typed scheme was read, or how to type the
    // endpoint when it cannot be used; empty otherwise.
    static QString endpointNote(const Form& form);

    // Bucket, region, access key and secret all typed (not trimmed), and an endpoint
    // that is empty or reads as host[:port].
    static bool canSave(const Form& form);
    // The settings to store: texts as typed, but the endpoint as readEndpoint() reads it
    // (absent when that leaves nothing) and HTTPS as its scheme says, when it has one.
    static S3Config config(const Form& form);
    // The form showing stored settings.
    static Form form(const S3Config& config);

    // "✓ 1 file uploaded", "✓ <n> files uploaded", or "<u> uploaded, <e> failed".
    static QString outcome(const BackupResult& result);
    // Red when the text holds "error" or "failed" (case-sensitive).
    static bool isErrorStatus(const QString& status);
    // "Last backup: <short date and time>" for a time after 1970, else "No backup yet".
    static QString lastBackupLine(double secondsSince1970, const QLocale& locale = QLocale());
};

}  // namespace qn::ui
