#pragma once
// The result item that offers one newer version of one installed application, and the gate an
// installed copy passes before any such item is built. The item is the contract between the scan
// and the update run: its custom action carries the source string ("update|" + prefix + the
// download address exactly as the source gave it), and its UpdateInfo carries the versions, the
// release facts and the verification policy captured at scan time.
//
// Building never throws: every failure of the gate, whatever its cause, gives no item and no
// message. All functions may run on any thread at once; they share only the process-wide
// code-signing cache.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/CleanItem.h"
#include "model/CodeSignatureInfo.h"
#include "model/ScanContext.h"
#include "model/records/AppcastSignatureVerification.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/updates/AppcastFeed.h"
#include "modules/applications/updates/CaskCatalogue.h"

namespace sorvanto::AppUpdateItems {

// The prefixes of a source string. The run also accepts "appstore:", which no scan produces.
inline constexpr std::string_view kAppcastPrefix = "appcast:";
inline constexpr std::string_view kAppcastPackagePrefix = "appcastpkg:";
inline constexpr std::string_view kCaskPrefix = "cask:";
inline constexpr std::string_view kActionPrefix = "update|";
inline constexpr std::string_view kItemPrefix = "update:";
// The one tag of every update item; the activity statistics count outdated applications by it.
inline constexpr std::string_view kTag = "update";

// "appcastpkg:" + address for a release whose installation type is exactly "package" (case
// matters), else "appcast:" + address. The address is the feed's text, unchanged.
std::string feedSource(const AppcastRelease& release);
// "cask:" + the catalogue's address, unchanged.
std::string caskSource(const HomebrewCasks::Release& release);
// "update|" + source, with no space and no escaping.
std::string customActionID(std::string_view source);
// "update:" + the install's path.
std::string itemID(const InstalledApp& app);

// What the gate asks of the system. Tests replace members; empty members act as the live ones.
struct Runtime {
    // The code-signing facts of a bundle, from the shared cache, validated in full.
    std::function<CodeSignatureInfo(const std::string& path)> signature;
    // The static code check of a bundle: all architectures, nested code, strict validation, no
    // requirement. False when no code object can be made from the path.
    std::function<bool(const std::string& path)> staticCodeCheck;
    // The archive kind told by the first bytes of a download, or nothing.
    std::function<std::optional<std::string>(const std::string& url)> remoteArchiveSuffix;

    static Runtime live();
};

// Whether the installed copy may be updated from `downloadURL` with `policy`: no store label,
// not a system application, an Info.plist entry present, the bundle itself no symbolic link, a
// path the safety guard allows inside the folder that holds it, signed by a team with a valid
// signature and a code digest, a passing static code check, an HTTPS address, a policy whose
// verification inputs can be formed, and an archive kind told by the address's file name or,
// failing that, by the download's first bytes. The steps run in that order; only the last may
// reach the network.
bool gate(const InstalledApp& app, const std::string& downloadURL,
          const std::optional<AppcastSignatureVerification::Policy>& policy, const ScanContext& context,
          const Runtime& runtime = Runtime::live());

// The item of a feed release (the policy may be missing: the gate then refuses), or nothing.
std::optional<CleanItem> feedItem(const InstalledApp& app, const AppcastRelease& release,
                                  const std::optional<AppcastSignatureVerification::Policy>& policy,
                                  const ScanContext& context, const Runtime& runtime = Runtime::live());
// The item of a catalogue release, or nothing.
std::optional<CleanItem> caskItem(const InstalledApp& app, const HomebrewCasks::Release& release,
                                  const AppcastSignatureVerification::Policy& policy, const ScanContext& context,
                                  const Runtime& runtime = Runtime::live());

}  // namespace sorvanto::AppUpdateItems
