#include "model/ProgressTracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sorvanto {

ProgressTracker::ProgressTracker(int parts) : parts_(static_cast<std::size_t>(std::max(parts, 1)), 0.0) {}

double ProgressTracker::update(int part, double fraction) {
    std::lock_guard lock(mutex_);
    if (std::isfinite(fraction) && part >= 0 && static_cast<std::size_t>(part) < parts_.size()) {
        const double clamped = std::clamp(fraction, 0.0, 1.0);
        parts_[part] = std::max(parts_[part], clamped);
    }
    return meanLocked();
}

double ProgressTracker::mean() const {
    std::lock_guard lock(mutex_);
    return meanLocked();
}

double ProgressTracker::meanLocked() const {
    return std::accumulate(parts_.begin(), parts_.end(), 0.0) / static_cast<double>(parts_.size());
}

}  // namespace sorvanto
