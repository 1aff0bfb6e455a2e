#pragma once
// Executables inside installed applications that carry code for both kinds of processor (fat
// Mach-O files), measured by the bytes of the other processor's slices, and their thinning by
// a backed-up script that restores every file on any failure.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::UniversalBinaries {

inline constexpr std::int32_t kCPUTypeARM64 = 0x0100000C;
inline constexpr std::int32_t kCPUTypeX86_64 = 0x01000007;

struct Slice {
    std::int32_t cpuType = 0;
    std::int64_t size = 0;
    bool operator==(const Slice&) const = default;
};

struct Binary {
    std::string path;
    std::int64_t extraSize = 0;
    bool operator==(const Binary&) const = default;
};

// The machine's own processor type: arm64 on a 64-bit ARM machine, x86_64 otherwise.
std::int32_t nativeCPUType();
// "arm64" for the arm64 type, "x86_64" for any other.
std::string architectureName(std::int32_t cpuType);

bool isEligible(const InstalledApp& app, const ScanContext& context, const std::set<std::string>& rosetta);
std::set<std::string> rosettaBundleIDs(const std::string& home);
std::optional<std::string> mainExecutable(const std::string& bundle);
// The fat header's slices; nothing for a file that is not a fat file, and nothing when a size
// does not fit a signed 64-bit count (the header is untrusted).
std::optional<std::vector<Slice>> slices(const std::string& path);
std::optional<std::int32_t> thinCPUType(const std::string& path);
bool runsNatively(const std::string& path, std::int32_t native);
std::set<std::string> sealedPaths(const std::string& codeResources);
// The sum of the sizes of the slices of other types; nothing when the sum overflows.
std::optional<std::int64_t> extraSize(const std::vector<Slice>& slices, std::int32_t native);
std::optional<std::vector<Binary>> binaries(const std::string& bundle, std::int32_t native,
                                            const IgnoreList& ignoreList);
CleanItem item(const InstalledApp& app, const std::vector<Binary>& binaries, std::int32_t native);
// The "Universal Binaries" group; throws only cancellation.
CleanGroup group(const ScanContext& context, const std::vector<InstalledApp>& apps, std::int32_t native);

// ---- Thinning ----

// The thinning script in the platform's original form (BSD stat, the system's lipo and
// codesign): the reference the form run here follows step for step and exit code for exit code.
const std::string& referenceScript();
// The script as this platform runs it: GNU stat, the given lipo and codesign tools, ownership
// changed without following links.
std::string script(const std::string& lipoPath, const std::string& codesignPath);
// "/bin/sh", "-c", the script with the installed tools, "sh", the native architecture name,
// the bundle, then the files.
std::vector<std::string> command(const std::string& appPath, const std::vector<std::string>& files,
                                 std::int32_t native);
std::vector<std::string> command(const std::string& appPath, const std::vector<std::string>& files, std::int32_t native,
                                 const std::string& lipoPath, const std::string& codesignPath);

using Runner = std::function<bool(const std::vector<std::string>& argv, bool admin)>;
// Administrator: the privileged runner; otherwise the process runner with a 600 s limit.
bool run(const std::vector<std::string>& argv, bool admin);
// Thins the application's fat files of the item after checking the application and the files
// again; the bytes freed.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                     std::int32_t native, const Runner& run = UniversalBinaries::run);

}  // namespace sorvanto::UniversalBinaries
