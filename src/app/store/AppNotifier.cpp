#include "app/store/AppNotifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace qn {

AppNotifier& AppNotifier::instance() {
    static AppNotifier* const notifier = [] {
        auto* n = new AppNotifier();
        if (QCoreApplication* app = QCoreApplication::instance(); app && n->thread() != app->thread()) {
            n->moveToThread(app->thread());
        }
        return n;
    }();
    return *notifier;
}

namespace {
template <typename F>
void later(F&& emitter) {
    AppNotifier& n = AppNotifier::instance();
    QMetaObject::invokeMethod(&n, std::forward<F>(emitter), Qt::QueuedConnection);
}
}  // namespace

void AppNotifier::postMutated() {
    later([] { Q_EMIT instance().appStoreMutated(); });
}

void AppNotifier::postSpellTierWritten() {
    later([] { Q_EMIT instance().spellTierWritten(); });
}

void AppNotifier::postSelectCard(const QString& cardID) {
    postSelectCardInfo(QVariantMap{{QStringLiteral("cardID"), cardID}});
}

void AppNotifier::postNotify(const QString& text) {
    postNotifyInfo(QVariantMap{{QStringLiteral("text"), text}});
}

void AppNotifier::postSelectCardInfo(const QVariantMap& userInfo) {
    later([userInfo] { Q_EMIT instance().appStoreSelectCard(userInfo); });
}

void AppNotifier::postNotifyInfo(const QVariantMap& userInfo) {
    later([userInfo] { Q_EMIT instance().appStoreNotify(userInfo); });
}

void AppNotifier::postMcpReloadNeeded() {
    later([] { Q_EMIT instance().mcpReloadNeeded(); });
}

void AppNotifier::postApplicationBecameActive() {
    later([] { Q_EMIT instance().applicationBecameActive(); });
}

void AppNotifier::postApplicationBecameInactive() {
    later([] { Q_EMIT instance().applicationBecameInactive(); });
}

}  // namespace qn
