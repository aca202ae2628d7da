#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

#include "app/update/UpdateInfo.h"
#include "core/Cancel.h"

namespace qn {

// Asks the version endpoint whether a newer version exists and holds the answer for the
// update banner. Lives on the main thread; the fetch never blocks it.
//
// The endpoint is "<base>/api/version". The base address comes from the build option
// QN_UPDATE_BASE_URL, which the environment variable of the same name overrides; with
// neither, check() makes no request at all. Every failure is silent and changes
// nothing: no answer, a time-out, a body that is not the expected JSON, a body larger
// than the read cap, a download link that is not an http or https URL.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: the environment's QN_UPDATE_BASE_URL, else the build's.
        QString baseURL;
        // Empty: the program's own version (the CMake project version).
        QString installedVersion;
        // Whole exchange, connection to last byte.
        int timeoutMs = 15000;
        // Answers longer than this are dropped unread.
        qint64 maxBytes = 64 * 1024;
    };

    explicit UpdateChecker(QObject* parent = nullptr);
    explicit UpdateChecker(Options options, QObject* parent = nullptr);

    // The update to offer; none at first and after dismiss().
    const std::optional<UpdateInfo>& availableUpdate() const { return availableUpdate_; }

    // Fetches the endpoint and offers its version when it is newer than the installed
    // one and was not dismissed. Never throws; an update found earlier stays offered.
    // Cancelling `cancel` aborts the fetch at once.
    QCoro::Task<void> check(CancelToken cancel = CancelToken());

    // Forgets the offered update and remembers its version as dismissed
    // ("update_dismissed_<version>" in the preferences).
    void dismiss();

    // The address check() fetches; empty when no base address is configured or the
    // configured one is not an http or https URL.
    QUrl endpointURL() const;
    const QString& installedVersion() const { return installedVersion_; }

    // Whether `candidate` is a newer version than `current`: dot-separated decimal
    // numbers, compared position by position, missing positions counting as 0; pieces
    // that are not whole numbers are dropped ("1.2.3-beta" reads as 1.2).
    static bool isNewer(const QString& candidate, const QString& current);

    // The offer in an endpoint answer: a JSON object whose "pro" object has the strings
    // "version" and "download_url" (an absolute http or https URL) and optionally
    // "release_notes". None for anything else.
    static std::optional<UpdateInfo> parseAnswer(const QByteArray& body);

    // The preferences key that records a dismissed version.
    static QString dismissedKey(const QString& version);

Q_SIGNALS:
    void availableUpdateChanged();

private:
    void setAvailableUpdate(std::optional<UpdateInfo> update);

    Options options_;
    QString installedVersion_;
    std::optional<UpdateInfo> availableUpdate_;
};

}  // namespace qn
