#pragma once
// What the Scanning settings tell the user about the scan depth, and the clean-log folder they
// open.
//
// The sizes are the ones the Clutter scan really uses: its walk keeps every file from the
// duplicate finder's minimum length up and lists large files from its own threshold, the same
// at every depth. The depth changes how closely the malware scan looks, which is what the
// purpose texts say.

#include <cstdint>
#include <string>

namespace sorvanto::ScanningFacts {

struct DepthFacts {
    std::int64_t largeFilesOver = 0;
    std::int64_t duplicatesOver = 0;
    std::string purpose;
};

// For a stored "scanDepth": exactly "quick", "balanced" or "deep"; anything else reads as
// balanced.
DepthFacts depthFacts(const std::string& raw);
// "Large files over 52.4 MB, duplicates over 102 KB".
std::string sizesText(const DepthFacts& facts);
// The pop-up labels; empty for a value outside the options.
std::string depthLabel(const std::string& raw);
std::string photoLabel(const std::string& raw);

// Creates the clean-log folder with every missing folder on the way, each private to the user
// (0700): the logs name the user's files. An existing folder is left as it is. False when the
// folder could not be made.
bool createLogsFolder(const std::string& path);

}  // namespace sorvanto::ScanningFacts
