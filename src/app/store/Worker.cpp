/*
 * Hands out one process-wide pool of four workers, built at its first use.
 */
#include "app/store/Worker.h"

namespace qn {

ProgramPool& storeWorkers() {
    static ProgramPool pool(4);
    return pool;
}

}  // namespace qn
