#pragma once

namespace tvlfs {

// An arithmetic range of allowed values: min..max in steps of increment.
class Range {
public:
    Range() = default;
    Range(int min, int max, int increment = 1);

    bool allowed(int value) const;
    // The allowed value closest to value (bounds clamp, off-grid values round down onto the grid).
    int closest(int value) const;

    int min() const { return min_; }
    int max() const { return max_; }
    int inc() const { return increment_; }

    bool operator==(const Range& other) const = default;

private:
    int min_ = -1;
    int max_ = -1;
    int increment_ = 1;
};

}  // namespace tvlfs
