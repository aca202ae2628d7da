#include "platform/QuitFlush.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>
#include <vector>

namespace qn {

namespace {

struct Entry {
    QPointer<QObject> owner;
    std::function<void()> flush;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

void prune() {
    auto& list = entries();
    std::erase_if(list, [](const Entry& e) { return e.owner.isNull(); });
}

}  // namespace

void QuitFlush::add(QObject* owner, std::function<void()> flush) {
    if (!owner || !flush) return;
    prune();
    entries().push_back(Entry{QPointer<QObject>(owner), std::move(flush)});
}

void QuitFlush::flushAll() {
    prune();
    // A flush may register or drop others: run over a copy.
    const std::vector<Entry> snapshot = entries();
    for (const Entry& e : snapshot) {
        if (e.owner.isNull()) continue;
        try {
            e.flush();
        } catch (...) {
            // One view failing to save must not keep the others from saving.
        }
    }
}

void QuitFlush::installOnAboutToQuit() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->property("qn_quit_flush").toBool()) return;
    app->setProperty("qn_quit_flush", true);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { flushAll(); });
}

int QuitFlush::count() {
    prune();
    return static_cast<int>(entries().size());
}

}  // namespace qn
