// Fuzz target: one input is read as a bill of materials. Nothing in it may crash the reader,
// make it read outside the input, or run it past its limits; what it accepts must keep the
// promises the receipt tool relies on.

#include "platform/receipts/BillOfMaterials.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace receipts = sorvanto::platform::receipts;
    // Small limits, so that the limit checks themselves are reached.
    const receipts::BomLimits limits{.maxEntries = 4096, .maxDepth = 64, .maxPathBytes = 512, .maxTotalBytes = 65536};
    try {
        const auto paths = receipts::bomPaths(std::span(data, size), limits);
        require(paths.size() <= limits.maxEntries);
        std::size_t total = 0;
        for (const std::string& path : paths) {
            // Every path is one line with no empty, "." (but the top) or ".." component.
            require(!path.empty() && path.size() <= limits.maxPathBytes);
            require(path.find('\n') == std::string::npos && path.find("//") == std::string::npos);
            require(path.front() != '/' && path.back() != '/');
            require(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos);
            require(path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
            require(path.size() < 2 || path.compare(path.size() - 2, 2, "/.") != 0);
            require(path.compare(0, 3, "../") != 0 && path != "..");
            total += path.size();
        }
        require(total <= limits.maxTotalBytes);
    } catch (const receipts::BomFormatError&) {
    }
    return 0;
}
