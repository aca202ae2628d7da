/*
 * Pure conversions between the Backup tab's typed form, the stored S3Config and the texts shown,
 * with no state kept between calls. The note, the save check and the stored settings all go
 * through readEndpoint(), so they judge an endpoint alike. config() does not check validity
 * itself; canSave() answers that separately.
 */
#include "ui/settings/BackupRules.h"


#include <utility>

namespace qn::ui {

BackupRules::Endpoint BackupRules::readEndpoint(const QString& typed) { return readS3Endpoint(typed); }

QString BackupRules::endpointNote(const Form& f) {
    const Endpoint e = readEndpoint(f.endpoint);
    if (!e.valid) {
        return QStringLiteral("Type the endpoint as host[:port], for example 127.0.0.1:9000 or s3.example.com.");
    }
    // No scheme was typed, so nothing was overridden and the note stays empty.
    if (!e.https) return {};
    return *e.https ? QStringLiteral("Saved as %1 with “Use HTTPS” on (from https://).").arg(e.hostPort)
                    : QStringLiteral("Saved as %1 with “Use HTTPS” off (from http://).").arg(e.hostPort);
}

bool BackupRules::canSave(const Form& f) {
    return !f.bucket.isEmpty() && !f.region.isEmpty() && !f.accessKey.isEmpty() && !f.secretKey.isEmpty() &&
           readEndpoint(f.endpoint).valid;
}

S3Config BackupRules::config(const Form& f) {
    S3Config c;
    c.bucket = f.bucket;
    c.region = f.region;
    c.accessKeyID = f.accessKey;
    c.secretAccessKey = f.secretKey;
    c.prefix = f.prefix;
    const Endpoint endpoint = readEndpoint(f.endpoint);
    if (!endpoint.hostPort.isEmpty()) c.endpoint = endpoint.hostPort;
    c.usePathStyle = f.usePathStyle;
    c.useHTTPS = endpoint.https.value_or(f.useHTTPS);
    return c;
}

BackupRules::Form BackupRules::form(const S3Config& c) {
    // Positional initialisation: the order must match Form's fields, and swapped strings would
    // still compile.
    return Form{c.bucket, c.region, c.accessKeyID, c.secretAccessKey, c.prefix, c.endpoint.value_or(QString()),
                c.usePathStyle, c.useHTTPS};
}

QString BackupRules::outcome(const BackupResult& r) {
    // The word "failed" here is what makes isErrorStatus() match this line.
    if (r.errors != 0) return QStringLiteral("%1 uploaded, %2 failed").arg(r.uploaded).arg(r.errors);
    return r.uploaded == 1 ? QStringLiteral("\u2713 1 file uploaded")
                           : QStringLiteral("\u2713 %1 files uploaded").arg(r.uploaded);
}

bool BackupRules::isErrorStatus(const QString& status) {
    return status.contains(QLatin1String("error")) || status.contains(QLatin1String("failed"));
}

QString BackupRules::lastBackupLine(double seconds, const QLocale& locale) {
    // Written as a negation so that NaN, like zero and negatives, gives "No backup yet".
    if (!(seconds > 0)) return QStringLiteral("No backup yet");
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0));
    return QStringLiteral("Last backup: ") + locale.toString(when.toLocalTime(), QLocale::ShortFormat);
}

}  // namespace qn::ui
