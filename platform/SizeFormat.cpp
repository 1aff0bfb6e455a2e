#include "platform/SizeFormat.h"

#include <array>

#include "platform/Localization.h"

namespace sorvanto::SizeFormat {
namespace {

using Wide = unsigned __int128;

struct Unit {
    const char* name;
    int fractionDigits;
};

// Index k is 1000^k bytes.
constexpr std::array<Unit, 7> kUnits{{
    {"bytes", 0},
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

Wide power10(int exponent) {
    Wide value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

// numerator / denominator rounded to the nearest integer, halves to even.
Wide roundedDivision(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    const Wide remainder = numerator % denominator;
    const Wide twice = remainder * 2;
    if (twice > denominator || (twice == denominator && (quotient % 2) == 1)) ++quotient;
    return quotient;
}

std::string digits(Wide value) {
    if (value == 0) return "0";
    std::string text;
    while (value > 0) {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return text;
}

// `scaled` holds the value times 10^fractionDigits; trailing zeros of the fraction are dropped.
std::string decimalText(Wide scaled, int fractionDigits) {
    const Wide divisor = power10(fractionDigits);
    std::string text = digits(scaled / divisor);
    if (fractionDigits == 0) return text;
    std::string fraction = digits(scaled % divisor);
    fraction.insert(0, static_cast<std::size_t>(fractionDigits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

}  // namespace

std::string standard(std::int64_t bytes) {
    if (bytes <= 0) return "0 " + tr("KB");
    const Wide count = static_cast<Wide>(bytes);
    if (count < 1000) return std::to_string(bytes) + " " + (bytes == 1 ? tr("byte") : tr("bytes"));

    std::size_t unit = 1;
    while (unit + 1 < kUnits.size() && count >= power10(3 * static_cast<int>(unit + 1))) ++unit;
    for (;;) {
        const int fraction = kUnits[unit].fractionDigits;
        const Wide scaled = roundedDivision(count * power10(fraction), power10(3 * static_cast<int>(unit)));
        // 999,999 bytes is "1 MB", not "1,000 KB".
        if (scaled >= 1000 * power10(fraction) && unit + 1 < kUnits.size()) {
            ++unit;
            continue;
        }
        return decimalText(scaled, fraction) + " " + tr(kUnits[unit].name);
    }
}

}  // namespace sorvanto::SizeFormat
