#pragma once
#include <array>
#include <optional>
#include <set>
#include <string>

#include "model/IgnoreList.h"

namespace sorvanto {

enum class ScanDepth { quick, balanced, deep };

inline constexpr std::array<ScanDepth, 3> kAllScanDepths{ScanDepth::quick, ScanDepth::balanced, ScanDepth::deep};

std::string toRaw(ScanDepth depth);
// Strict: only the three raw values give a depth.
std::optional<ScanDepth> scanDepthFromRaw(const std::string& raw);
// How the "scanDepth" preference is read: anything but "quick" or "deep", or no value, is balanced.
ScanDepth scanDepthFromPreference(const std::optional<std::string>& value);

// The inputs of one scan, a snapshot taken when the scan starts.
struct ScanContext {
    std::optional<std::string> target;  // a folder path
    ScanDepth depth = ScanDepth::balanced;
    IgnoreList ignoreList;
    std::string home;
    std::set<std::string> runningBundleIDs;
    std::set<std::string> quittableBundleIDs;
};

}  // namespace sorvanto
