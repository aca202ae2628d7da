#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace qn {

// The application-wide notifications. One object for the process, living on the main
// thread; every post may come from any thread and is delivered there later, after the
// poster has moved on. Observers connect to the signals.
class AppNotifier : public QObject {
    Q_OBJECT
public:
    // The one notifier, made on first use and moved to the application's thread (a
    // QCoreApplication must exist). Never destroyed.
    static AppNotifier& instance();

    // "appStoreMutated": stored cards, folders or spell tiers changed.
    static void postMutated();
    // A spell tier file was written: the models the tiers resolve to may have changed.
    static void postSpellTierWritten();
    // "appStoreSelectCard" with user info "cardID".
    static void postSelectCard(const QString& cardID);
    // "appStoreNotify" with user info "text".
    static void postNotify(const QString& text);
    // "mcpReloadNeeded": the external MCP server list or the keys changed.
    static void postMcpReloadNeeded();
    // The application became active, or stopped being active (posted by the desktop shell).
    static void postApplicationBecameActive();
    static void postApplicationBecameInactive();

    // Posts a select or notify notification with any user info (a missing or non-text
    // value clears the selection or the toast).
    static void postSelectCardInfo(const QVariantMap& userInfo);
    static void postNotifyInfo(const QVariantMap& userInfo);

Q_SIGNALS:
    void appStoreMutated();
    void spellTierWritten();
    void appStoreSelectCard(const QVariantMap& userInfo);
    void appStoreNotify(const QVariantMap& userInfo);
    void mcpReloadNeeded();
    void applicationBecameActive();
    void applicationBecameInactive();

private:
    AppNotifier() = default;
};

}  // namespace qn
