/*
 * Queues a malloc_trim on Qt's global thread pool under glibc; elsewhere does nothing.
 */
#include "core/HeapTrim.h"

#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qn {

void trimHeapInBackground() {
#ifdef __GLIBC__
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}

}  // namespace qn
