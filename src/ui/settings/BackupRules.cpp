#include "ui/settings/BackupRules.h"

#include "ui/settings/CustomEndpointRules.h"

namespace qn::ui {

bool BackupRules::canSave(const Form& f) {
    return !f.bucket.isEmpty() && !f.region.isEmpty() && !f.accessKey.isEmpty() && !f.secretKey.isEmpty();
}

S3Config BackupRules::config(const Form& f) {
    S3Config c;
    c.bucket = f.bucket;
    c.region = f.region;
    c.accessKeyID = f.accessKey;
    c.secretAccessKey = f.secretKey;
    c.prefix = f.prefix;
    const QString endpoint = CustomEndpointRules::trimSpacesAndTabs(f.endpoint);
    if (!endpoint.isEmpty()) c.endpoint = endpoint;
    c.usePathStyle = f.usePathStyle;
    c.useHTTPS = f.useHTTPS;
    return c;
}

BackupRules::Form BackupRules::form(const S3Config& c) {
    return Form{c.bucket, c.region, c.accessKeyID, c.secretAccessKey, c.prefix, c.endpoint.value_or(QString()),
                c.usePathStyle, c.useHTTPS};
}

QString BackupRules::outcome(const BackupResult& r) {
    if (r.errors != 0) return QStringLiteral("%1 uploaded, %2 failed").arg(r.uploaded).arg(r.errors);
    return r.uploaded == 1 ? QStringLiteral("\u2713 1 file uploaded")
                           : QStringLiteral("\u2713 %1 files uploaded").arg(r.uploaded);
}

bool BackupRules::isErrorStatus(const QString& status) {
    return status.contains(QLatin1String("error")) || status.contains(QLatin1String("failed"));
}

QString BackupRules::lastBackupLine(double seconds, const QLocale& locale) {
    if (!(seconds > 0)) return QStringLiteral("No backup yet");
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0));
    return QStringLiteral("Last backup: ") + locale.toString(when.toLocalTime(), QLocale::ShortFormat);
}

}  // namespace qn::ui
