#include "app/store/Worker.h"

namespace qn {

QThreadPool& storeWorkers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

}  // namespace qn
