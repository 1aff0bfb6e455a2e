/*
 * Checks the short duration text that shortText() makes from seconds, from zero up to values no
 * 64-bit minute count can hold. Each table row is compared with EXPECT_EQ, so one mismatch does
 * not hide the rows after it.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "activity/DurationText.h"
#include "platform/Localization.h"

using namespace sorvanto;

TEST(DurationText, AtMostTwoUnitsWithPartsDropped) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Minutes are cut, not rounded: 59.9 s stays "0m". From one day up the minutes vanish: 345540
    // s is 3d 23h 59m and shows as "3d 23h".
    const Case cases[] = {
        {0, "0m"},          {59, "0m"},          {59.9, "0m"},          {60, "1m"},       {3599, "59m"},
        {3600, "1h 0m"},    {3660, "1h 1m"},     {86399, "23h 59m"},    {86400, "1d 0h"}, {90000, "1d 1h"},
        {345540, "3d 23h"}, {1209600, "14d 0h"}, {31536000, "365d 0h"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText::shortText(c.seconds), c.text) << c.seconds;
}

// Saved times come from a history file anyone can edit: a value that is not a number, is
// negative, infinite or beyond the 64-bit minute count still gives a sound text.
TEST(DurationText, OutOfRangeDurationsClampInsteadOfOverflowing) {
    const std::string largest = "6405119470038038d 18h";  // INT64_MAX minutes
    struct Case {
        double seconds;
        std::string text;
    };
    // Exact arithmetic would put 5.5e20 s at 17h. Dividing by 60 as a double lands on a multiple
    // of 1024 minutes, leaving 1408 over the whole days: 23h.
    const Case cases[] = {
        {std::nan(""), "0m"},
        {-1, "0m"},
        {-std::numeric_limits<double>::infinity(), "0m"},
        {-1e300, "0m"},
        {std::numeric_limits<double>::infinity(), largest},
        {std::numeric_limits<double>::max(), largest},
        {1e300, largest},
        {9.3e20, largest},  // just past INT64_MAX minutes
        {5.5e20, "6365740740740740d 23h"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText::shortText(c.seconds), c.text) << c.seconds;
}

TEST(DurationText, UnitsComeFromTheTranslation) {
    setTranslator([](const std::string& source) {
        if (source == "d") return std::string("j");
        if (source == "h") return std::string("h");
        if (source == "m") return std::string("min");
        return source;
    });
    EXPECT_EQ(DurationText::shortText(90000), "1j 1h");
    EXPECT_EQ(DurationText::shortText(120), "2min");
    // The translator outlives the test body, so it is reset here.
    setTranslator(nullptr);
    EXPECT_EQ(DurationText::shortText(120), "2m");
}
