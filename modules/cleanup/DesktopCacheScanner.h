#pragma once
// The caches a freedesktop desktop keeps for its applications, beside the Mac-shaped ones: one
// folder per application in the cache home ($XDG_CACHE_HOME), the stale entries of the shared
// thumbnail cache, the cache folder of each Flatpak application in ~/.var/app, and the browser-
// engine "Cache" folder that Electron applications keep in their configuration folder. Each
// operation gives one group of the System Junk scan, folded with the other user-cache groups.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "platform/BaseFolders.h"
#include "platform/PackageDatabase.h"

namespace sorvanto::DesktopCacheScanner {

// The home's base folders with the cache home every row reads, resolved once: a cache home that
// is a link (caches kept on another disk) counts as the folder it leads to when that folder
// belongs to the home's owner and the safety guard lets it go; otherwise it stays the link,
// which no row reads or removes through.
platform::BaseFolders userFolders(const std::string& home);

// Cache-home entries no row offers: caches the running desktop lives on (fonts, settings, input
// methods, the search index), folders other rows handle with their own rules (thumbnails, mail,
// Spotify, Flatpak's own), and our own (also the Qt shader cache folders "qtshadercache-…" the
// application fills while it runs).
const std::set<std::string>& keptCacheNames();

// One item per entry of the cache home, measured, marked with the applications that may hold it.
CleanGroup cacheHomeFolders(const ScanContext& context, const platform::BaseFolders& folders);

// The text chunks of a thumbnail that name its picture ("Thumb::URI", "Thumb::MTime"), read
// from the PNG's tEXt chunks before its image data; nothing for a file that is not a PNG.
std::optional<std::map<std::string, std::string>> thumbnailKeys(const std::string& png);
// Whether a thumbnail no longer shows its picture: the picture is a local file that is gone
// (while the folder it was in is still there, or it lay in the home folder) or whose
// modification time differs from the one recorded. A thumbnail of anything else is kept.
bool isStaleThumbnail(const std::map<std::string, std::string>& keys, const std::string& home);
// One item listing the stale thumbnails of every size folder (and of the failure records), for
// the thumbnail cache in the cache home and for the legacy one in ~/.thumbnails.
CleanGroup staleThumbnails(const ScanContext& context, const platform::BaseFolders& folders);

// ~/.var/app/<id>/cache of each Flatpak application, marked with its application id.
CleanGroup flatpakCaches(const ScanContext& context);

// <config>/<Name>/Cache of applications built on the browser engine (the folder also holds
// "Local State" or "Preferences", and the cache its index). Browsers are left to their rows.
CleanGroup electronCaches(const ScanContext& context, const platform::BaseFolders& folders);

// The package manager's cache of downloaded packages (`archives`, this platform's
// /var/cache/apt/archives): one item for the packages and partial downloads in it, emptied by
// the package manager itself as one command of the administrator batch. Nothing when the folder
// holds no package, or when the command would not act on this folder: the scan looks at a
// test or demo tree (`isSystemRoot` false) or the command is missing.
std::optional<CleanItem> packageCache(const ScanContext& context, const std::string& archives, bool isSystemRoot);
inline const std::vector<std::string>& packageCacheCommand() { return platform::PackageDatabase::cacheCleanCommand(); }

}  // namespace sorvanto::DesktopCacheScanner
