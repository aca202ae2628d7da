/*
 * Creates a network access manager per thread on demand and keeps it in thread-local storage.
 */
#include "core/NetworkManager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

namespace qn {

QNetworkAccessManager& networkAccessManager() {
    struct Holder {
        // Turns null when the application object deletes its child first, so the holder does not
        // delete it twice.
        QPointer<QNetworkAccessManager> manager;
        ~Holder() { delete manager.data(); }
    };
    thread_local Holder holder;
    if (!holder.manager) {
        holder.manager = new QNetworkAccessManager;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) holder.manager->setParent(app);
    }
    return *holder.manager;
}

}  // namespace qn
