#include "model/ScanContext.h"

namespace sorvanto {

std::string toRaw(ScanDepth depth) {
    switch (depth) {
        case ScanDepth::quick:
            return "quick";
        case ScanDepth::balanced:
            return "balanced";
        case ScanDepth::deep:
            return "deep";
    }
    return "balanced";
}

std::optional<ScanDepth> scanDepthFromRaw(const std::string& raw) {
    for (auto depth : kAllScanDepths) {
        if (toRaw(depth) == raw) return depth;
    }
    return std::nullopt;
}

ScanDepth scanDepthFromPreference(const std::optional<std::string>& value) {
    if (value == "quick") return ScanDepth::quick;
    if (value == "deep") return ScanDepth::deep;
    return ScanDepth::balanced;
}

}  // namespace sorvanto
