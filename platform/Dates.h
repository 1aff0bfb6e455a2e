#pragma once
// Dates are wall-clock time points. Several stored formats count seconds since the reference
// date 2001-01-01 00:00:00 UTC; this pair is the one place that converts.

#include <chrono>

namespace sorvanto {

using Date = std::chrono::system_clock::time_point;

// 2001-01-01T00:00:00Z as seconds since the Unix epoch.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

inline double secondsSinceReferenceDate(Date date) {
    using namespace std::chrono;
    return duration<double>(date.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

inline Date dateFromReferenceSeconds(double seconds) {
    using namespace std::chrono;
    return Date(duration_cast<system_clock::duration>(duration<double>(seconds + kReferenceDateUnixSeconds)));
}

inline double secondsSince1970(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

inline Date dateFromUnixSeconds(double seconds) {
    using namespace std::chrono;
    return Date(duration_cast<system_clock::duration>(duration<double>(seconds)));
}

}  // namespace sorvanto
