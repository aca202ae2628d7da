/*
 * Asks over D-Bus in two blocking steps: the alias "default" is resolved to a collection's object
 * path, then the Locked property of that object is read. A failure at either step ends the
 * question with false, so a caller can't tell it from unlocked.
 */
#include "config/SecretServiceLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace qn::config_detail {
namespace {
const QString kService = QStringLiteral("org.freedesktop.secrets");
}

bool secretServiceDefaultCollectionLocked(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The cap keeps a large count from overflowing the int. The limit holds for each call
    // separately, so both together may block for twice as long.
    const int ms = static_cast<int>(std::min<long long>(timeout.count(), 60000));

    QDBusMessage alias = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = bus.call(alias, QDBus::Block, ms);
    if (aliasReply.type() != QDBusMessage::ReplyMessage || aliasReply.arguments().isEmpty()) return false;
    const QString path = qvariant_cast<QDBusObjectPath>(aliasReply.arguments().constFirst()).path();
    // The service answers "/" when no collection has the alias.
    if (path.isEmpty() || path == QLatin1String("/")) return false;

    QDBusMessage get = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus.call(get, QDBus::Block, ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped first.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    // The type is checked because toBool() would also turn a non-empty string or a number into
    // true.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace qn::config_detail
