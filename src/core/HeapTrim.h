#pragma once

namespace qn {

// Hands the heap's free pages back to the system, on a pool thread. After a list of a
// notebook's size was read and the lists built from the one before it let go, the pages of
// the old lists and of the read's temporaries stay with the process otherwise.
void trimHeapInBackground();

}  // namespace qn
