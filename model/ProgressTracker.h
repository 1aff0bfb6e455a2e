#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace sorvanto {

// Averages the progress of several parts. Each part is clamped to 0...1 and never lowered, so
// the mean never decreases.
class ProgressTracker {
public:
    // A tracker for zero parts has one part.
    explicit ProgressTracker(int parts);

    // Raises `part` to `fraction` (clamped) and returns the mean of all parts. A non-finite
    // fraction or an out-of-range part changes nothing; the mean is returned all the same.
    double update(int part, double fraction);

    double mean() const;

private:
    double meanLocked() const;

    mutable std::mutex mutex_;
    std::vector<double> parts_;
};

}  // namespace sorvanto
