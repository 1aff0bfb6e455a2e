#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/SizeFormat.h"

namespace sorvanto {
namespace {

struct SizeCase {
    std::int64_t bytes;
    const char* text;
};

class SizeFormatTable : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeFormatTable, FormatsDecimalFileSizes) { EXPECT_EQ(SizeFormat::standard(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Sizes, SizeFormatTable,
                         testing::Values(
                             // Zero and below are zero kilobytes, never a negative size or a word.
                             SizeCase{0, "0 KB"}, SizeCase{-5, "0 KB"},
                             SizeCase{std::numeric_limits<std::int64_t>::min(), "0 KB"},
                             // A positive count below a kilobyte is in bytes, not kilobytes.
                             SizeCase{1, "1 byte"}, SizeCase{2, "2 bytes"}, SizeCase{999, "999 bytes"},
                             // Kilobytes have no fraction digits; halves go to the even neighbour.
                             SizeCase{1000, "1 KB"}, SizeCase{1499, "1 KB"}, SizeCase{1500, "2 KB"},
                             SizeCase{2500, "2 KB"}, SizeCase{999499, "999 KB"},
                             // Rounding up to 1000 of a unit moves to the next unit.
                             SizeCase{999500, "1 MB"}, SizeCase{999999, "1 MB"},
                             // Decimal: a million bytes is one megabyte; one fraction digit, trailing zeros dropped.
                             SizeCase{1000000, "1 MB"}, SizeCase{1234567, "1.2 MB"}, SizeCase{1250000, "1.2 MB"},
                             SizeCase{1350000, "1.4 MB"}, SizeCase{999950000, "1 GB"},
                             // Two fraction digits from gigabytes up.
                             SizeCase{1500000000, "1.5 GB"}, SizeCase{1234567890, "1.23 GB"},
                             SizeCase{1000000000000, "1 TB"}, SizeCase{1999999999999999, "2 PB"},
                             SizeCase{std::numeric_limits<std::int64_t>::max(), "9.22 EB"}));

}  // namespace
}  // namespace sorvanto
