#pragma once
// Seconds as a compact text of at most two units: days and hours ("3d 23h"), hours and minutes
// ("1h 0m") or minutes alone ("59m"). Partial units are dropped, never rounded up. The unit
// abbreviations go through tr() at each call.
//
// Saved times are summed from the stored history, which a damaged or hand-edited file can fill
// with any number: a duration that is not a number or is negative reads as 0, and one beyond
// the largest whole-minute count a signed 64-bit integer holds reads as that largest count.

#include <string>

namespace sorvanto::DurationText {

std::string shortText(double seconds);

}  // namespace sorvanto::DurationText
