#include "audio/AudioActor.h"

#include <QDeadlineTimer>

namespace qn {

AudioActor::AudioActor(const char* name) : thread_(new QThread), context_(new QObject) {
    thread_->setObjectName(QString::fromLatin1(name));
    context_->moveToThread(thread_);
    thread_->start();
}

AudioActor::~AudioActor() {
    // Whatever was posted before runs first; then the context and its children are
    // deleted on their own thread and the loop ends.
    QObject* context = context_;
    QThread* thread = thread_;
    QMetaObject::invokeMethod(
        context,
        [context, thread] {
            context->deleteLater();  // run when the thread finishes
            thread->quit();
        },
        Qt::QueuedConnection);
    thread->wait();
    delete thread;
}

void AudioActor::quit() {
    QMetaObject::invokeMethod(
        context_, [thread = thread_] { thread->quit(); }, Qt::QueuedConnection);
}

bool AudioActor::wait(QDeadlineTimer deadline) {
    return thread_->wait(deadline);
}

}  // namespace qn
