#pragma once

namespace qn::ui {

// The lengths of the shell's timed behaviour, in milliseconds. A seam: tests shorten
// them instead of sleeping; the program never changes them.
struct Timings {
    int toastMs = 3000;     // how long one toast text stays
    int animationMs = 200;  // toast entrance and exit
};

Timings& timings();

}  // namespace qn::ui
