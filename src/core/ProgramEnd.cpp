#include "core/ProgramEnd.h"

#include <cstdio>
#include <cstdlib>

#include "core/LiveChildren.h"
#include "core/UnfinishedFiles.h"

namespace qn {

void ProgramEnd::leaveNothingBehind() {
    LiveChildren::endAll();
    UnfinishedFiles::removeAll();
}

void ProgramEnd::exit(int status) {
    leaveNothingBehind();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace qn
