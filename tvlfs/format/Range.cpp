/*
 * Checks values against, and snaps them onto, min..max on an increment grid; an increment of zero
 * or less allows any value within the bounds.
 */
#include "Range.h"

namespace tvlfs {

Range::Range(int min, int max, int increment) : min_(min), max_(max), increment_(increment) {}

bool Range::allowed(int value) const {
    if (value < min_ || value > max_) return false;
    return increment_ <= 0 || (value - min_) % increment_ == 0;
}

int Range::closest(int value) const {
    if (value <= min_) return min_;
    if (value >= max_) return max_;
    if (increment_ <= 0) return value;
    // With 128..256 in steps of 64, the value 200 gives 200 - (72 % 64) = 192.
    return value - (value - min_) % increment_;
}

}  // namespace tvlfs
