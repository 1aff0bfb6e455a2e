#pragma once
// Whether code can run here: which processor architectures an executable holds (read from its
// Mach-O header), whether it is 32-bit only, and whether a downloaded application can run on
// this machine and system. Stateless; every function may run on any thread at the same time.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/SystemPaths.h"

namespace sorvanto::AppUpdateCompatibility {

// The two architecture names. Other processor types are never named.
inline constexpr std::string_view kArm64 = "arm64";
inline constexpr std::string_view kX86_64 = "x86_64";

// Executables are read only this far: enough for a universal header of 128 entries of 32 bytes.
inline constexpr std::size_t kHeaderBytes = 8192;

// The architecture names found in the first bytes of an executable (thin or universal, either
// byte order, 20- or 32-byte universal entries); empty for anything short, unknown or damaged.
std::set<std::string> architectures(std::span<const std::uint8_t> head);

// True for a thin 32-bit executable of any processor, and for a universal one whose every entry
// (at most 32, all within the bytes) lacks the 64-bit flag. Only the first 8192 bytes count.
bool isLegacy32Bit(std::span<const std::uint8_t> head);
// The same for the file at `path`; false when it cannot be opened or read.
bool isLegacy32BitAt(const std::string& path);

// Throws unless the application bundle at `bundlePath` can run here natively: its Info.plist
// names a plain executable, its minimum system version (for `architecture` when it gives one per
// architecture) admits `systemVersion` (default: runningSystemVersion()), the executable is no
// symbolic link, and its code holds `architecture`. Translated execution does not count.
//
// Refusals throw AppActions::ActionError::installFailed with one text. The Info.plist's and the
// executable's own read errors propagate as std::system_error, and an Info.plist that is not a
// property list as PropertyListError. An Info.plist or executable that is a symbolic link, or an
// Info.plist that is not a regular file of at most 2 MiB, is a refusal. Nothing is changed.
void validateApplication(const std::string& bundlePath, std::string_view architecture,
                         const std::optional<std::string>& systemVersion = std::nullopt);

// The refusal's text (localised).
std::string incompatibleMessage();

// This machine's architecture name: "arm64" on a 64-bit ARM processor, "x86_64" otherwise.
std::string hostArchitecture();
// The name for a kernel machine name as uname(2) gives it: "aarch64" is "arm64", anything else
// (or nothing) "x86_64".
std::string architectureOfMachine(std::string_view machine);

// The running system's version as major, minor and patch joined by ".". This platform has no
// Mac system version of its own: it is the "ProductVersion" of the system version file of the
// Mac-shaped tree the system paths point at
// (/System/Library/CoreServices/SystemVersion.plist), and "14.0.0", the oldest system the
// application supports, where there is none.
std::string runningSystemVersion(const platform::SystemPaths& paths = platform::SystemPaths::current());
// "14.5" as "14.5.0"; nothing unless it is one to three dot-separated decimal numbers.
std::optional<std::string> normalizedSystemVersion(std::string_view productVersion);

}  // namespace sorvanto::AppUpdateCompatibility
