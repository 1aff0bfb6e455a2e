#pragma once
// The one text for a byte count used everywhere in the application (tiles, lists, totals, the
// menu-bar panel, notifications), so that equal sizes always read the same. Qt-free: any
// subsystem may call it on any thread.

#include <cstdint>
#include <string>

namespace sorvanto::SizeFormat {

// File-style decimal units (1 KB = 1000 bytes), the unit chosen by magnitude: whole bytes and
// kilobytes, one fraction digit for megabytes, two for gigabytes and larger, trailing zeros
// dropped, halves rounded to even. A value that rounds up to 1000 of its unit is shown in the
// next unit. Zero and negative counts read as zero kilobytes ("0 KB"), never a negative size.
std::string standard(std::int64_t bytes);

}  // namespace sorvanto::SizeFormat
