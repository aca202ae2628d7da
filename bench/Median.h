#pragma once

// The median of a benchmark's repeated figures: the middle one, or the mean of the two
// middle ones; NaN when there are none (printed as "nan", never as a figure).

#include <algorithm>
#include <cmath>

namespace qn::bench {

// Values: std::vector<double> or QList<double>.
template <typename Values>
double median(Values v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace qn::bench
