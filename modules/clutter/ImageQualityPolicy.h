#pragma once
// How good one copy of a picture is within a group of similar ones, and which copy to keep:
// resolution from the file's properties; sharpness, noise and tonal range sampled on a small
// grey thumbnail; a hint from the name or the editing software whether it is an original or an
// edited version. Pure functions apart from `analyze`, which reads the file.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "imagedecoder/PictureTypes.h"
#include "modules/clutter/SimilarImagePreference.h"

namespace sorvanto::ImageQualityPolicy {

enum class VersionHint { original, edited, unknown };
std::string toRaw(VersionHint hint);

enum class Flaw { blur, noise };
std::string toRaw(Flaw flaw);

struct Metrics {
    std::string path;
    int width = 0;
    int height = 0;
    std::optional<double> sharpness;
    VersionHint version = VersionHint::unknown;
    std::optional<std::string> versionEvidence;
    std::optional<double> noise;
    std::optional<double> dynamicRange;  // decibels

    // Width, height and version from the properties; the samples empty.
    static Metrics fromProperties(const std::string& path, const ImageDecoder::Properties& properties);
    // Width and height 0, version unknown, nothing else.
    static Metrics empty(const std::string& path);

    // "4032 × 3024 · Sampled detail: 0.12 · <evidence>".
    std::string summary() const;

    bool operator==(const Metrics&) const = default;
};

struct Ranking {
    std::vector<Metrics> ordered;  // best first
    std::map<std::string, double> scores;
    std::set<std::string> alsoGood;
    std::map<std::string, std::set<Flaw>> flaws;
    std::string reason;
};

// The samplers, over 8-bit grey pixels (row-major).
std::optional<double> sampledSharpness(const std::vector<std::uint8_t>& pixels, int width, int height);
std::optional<double> sampledNoise(const std::vector<std::uint8_t>& pixels, int width, int height);
std::optional<double> dynamicRange(const std::vector<std::uint8_t>& pixels);

// Fills sharpness, noise and tonal range from a grey thumbnail.
void sample(Metrics& metrics, const ImageDecoder::Gray& thumbnail);

struct Version {
    VersionHint hint = VersionHint::unknown;
    std::optional<std::string> evidence;
};
Version versionHint(const std::string& path, const ImageDecoder::Properties& properties);

// The metrics of a file read on their own; nothing when it cannot be read or has no pixel size.
std::optional<Metrics> analyze(const std::string& path);

std::map<std::string, std::set<Flaw>> flaws(const std::vector<Metrics>& group);
double score(const Metrics& member, const std::vector<Metrics>& group);
// Nothing only for an empty group.
std::optional<Ranking> rank(const std::vector<Metrics>& group, SimilarImagePreference preference);

}  // namespace sorvanto::ImageQualityPolicy
