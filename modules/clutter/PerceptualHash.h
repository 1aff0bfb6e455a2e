#pragma once
// A picture reduced to what the similar-images finder compares: four 64-bit perceptual hashes
// (the picture as it stands and turned by a quarter, half and three-quarter turn), its quality
// metrics and its capture date, all from one small grey thumbnail. Each hash is one bit per
// low-frequency cosine coefficient of a 32 x 32 box-averaged grid, set when the coefficient lies
// above the block's median.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imagedecoder/PictureTypes.h"
#include "modules/clutter/ImageQualityPolicy.h"
#include "platform/Dates.h"

namespace sorvanto {

struct ImageFingerprint {
    std::string path;
    std::vector<std::uint64_t> hashes;  // unturned, quarter, half, three-quarter turn
    ImageQualityPolicy::Metrics metrics;
    std::optional<Date> captured;
    // The picture is blank or nearly so (its 32 x 32 grid barely varies). Such pictures hash
    // alike whatever they show, so they take no part in similarity.
    bool nearUniform = false;
    // Set when the picture's header was read but the picture was not (it claims too many pixels,
    // or would need too much memory): such a fingerprint has no hashes and takes no part.
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::none;
};

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    // Nothing when either side is below 3 pixels or the pixels do not fill the size.
    static std::optional<GrayImage> make(ImageDecoder::Gray gray);
    // An n x n box-averaged grid, row-major.
    std::vector<double> reduced(int n) const;
};

namespace PerceptualHash {

// The standard deviation of the 32 x 32 grid below which a picture counts as near-uniform, in
// grey levels (0 to 255).
inline constexpr double kUniformSpread = 2.0;

// The first eight rows of the orthonormal DCT-II of length 32 (8 x 32, row-major).
const std::array<double, 256>& cosine();

// Nothing when the file is no picture read here; a fingerprint without hashes, with its refusal,
// when the picture was refused.
std::optional<ImageFingerprint> fingerprint(const std::string& path);
// The EXIF "yyyy:MM:dd HH:mm:ss" original capture time, read as local time; nothing otherwise.
std::optional<Date> captureDate(const ImageDecoder::Properties& properties);
std::optional<Date> parseExifDate(const std::string& text);
std::array<std::uint64_t, 4> hashes(const GrayImage& image);
std::array<double, 64> lowFrequencies(const std::vector<double>& grid);
std::uint64_t bits(const std::vector<double>& coefficients);
// Whether a 32 x 32 grid is near-uniform.
bool isNearUniform(const std::vector<double>& grid);

}  // namespace PerceptualHash

}  // namespace sorvanto
