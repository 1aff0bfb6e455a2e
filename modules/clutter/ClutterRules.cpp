/*
 * Decides which paths the clutter search leaves alone. The constructor builds one list of excluded
 * path prefixes from the home and system tables, less those that contain the chosen root.
 * isSystemOrLibrary tests a path against that list, and excludesFile puts name, flag and extension
 * tests in front of it. The tables are built on first use and handed out by reference, so callers
 * share one copy.
 */
#include "modules/clutter/ClutterRules.h"

#include "platform/MountedVolumes.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

// Matches whole path components, not just leading characters. For the prefix "/Library" (8
// characters), "/Library/Fonts" has "/" at index 8 and matches, while "/LibraryX" has "X" there
// and does not. That character is read only when the path is longer than the prefix. A prefix must
// not end in "/", or paths below it would need a second slash to match.
bool equalsOrBelow(std::string_view path, std::string_view prefix) {
    return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

// Keeps the candidate prefixes that do not hold the root. With home "/Users/me" and root
// "/Users/me/Library/Fonts", "/Users/me/Library" is dropped, since otherwise everything under the
// chosen root would be excluded; "/Users/me/.Trash" and "/Library" stay. The home folder must come
// without a trailing slash, because the home prefixes start with one.
ClutterRules::ClutterRules(std::string home, const std::optional<std::string>& root) : home_(std::move(home)) {
    std::vector<std::string> candidates;
    for (const auto& relative : homePrefixes()) candidates.push_back(home_ + relative);
    for (const auto& prefix : systemPrefixes()) candidates.push_back(prefix);
    if (!root) {
        excludedPrefixes_ = std::move(candidates);
        return;
    }
    // Only the root is standardised. The candidates are compared as written, so home should
    // already be in the same form.
    const std::string standardRoot = platform::PathText::standardizing(*root);
    for (auto& candidate : candidates) {
        // The same rule as equalsOrBelow(standardRoot, candidate). The two must stay in step, or a
        // prefix kept here could still exclude the root's own files.
        const bool holdsRoot =
            standardRoot == candidate ||
            (standardRoot.size() > candidate.size() && standardRoot.compare(0, candidate.size(), candidate) == 0 &&
             standardRoot[candidate.size()] == '/');
        // The whole prefix goes, not just the root's part of it: with root "/Library/Fonts",
        // isSystemOrLibrary no longer reports "/Library/Caches" either.
        if (!holdsRoot) excludedPrefixes_.push_back(std::move(candidate));
    }
}

// Stops at the first matching prefix. Letter case, ".." and symbolic links count as written, so
// the path has to be absolute and in the same form as the prefixes.
bool ClutterRules::isSystemOrLibrary(std::string_view path) const {
    for (const auto& prefix : excludedPrefixes_) {
        if (equalsOrBelow(path, prefix)) return true;
    }
    return false;
}

// One matching test is enough, so their order does not affect the answer. The name is expected to
// be the last component of the path; the two are not checked against each other. For
// "/Users/me/data.JSON" the extension becomes "json", a developer extension, so the file is
// excluded wherever it lies.
bool ClutterRules::excludesFile(std::string_view path, std::string_view name, std::uint32_t flags) const {
    // front() on an empty view is undefined, hence the test before it. The flag is tested as a
    // bit, so other flags set beside it do not matter.
    if ((!name.empty() && name.front() == '.') || (flags & kHiddenFlag)) return true;
    // This look-up keeps the letter case: "LICENSE" is skipped, "license" is not.
    if (skippedFileNames().count(std::string(name))) return true;
    const std::string extension = lowercasedExtension(name);
    if (!extension.empty() && developerFileExtensions().count(extension)) return true;
    return isSystemOrLibrary(path);
}

// Works on bytes and changes just A to Z, so the result does not depend on the locale and UTF-8
// text stays valid: the bytes of multi-byte characters fall outside that range. "É.JPG" becomes
// "É.jpg".
std::string ClutterRules::lowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The extension tables hold lower-case entries without a dot, so a name goes through here before a
// look-up: "Photo.JPG" gives "jpg".
std::string ClutterRules::lowercasedExtension(std::string_view name) {
    return lowercased(platform::PathText::pathExtension(name));
}

// Entries are whole folder names in their usual letter case, with the leading dot where there is
// one: "Pods" matches, "pods" does not.
const ClutterRules::NameSet& ClutterRules::skippedFolderNames() {
    static const NameSet names{".git",
                               ".svn",
                               ".hg",
                               ".bzr",
                               "_darcs",
                               "CVS",
                               "node_modules",
                               "bower_components",
                               "jspm_packages",
                               "Pods",
                               "Carthage",
                               ".gradle",
                               ".m2",
                               ".cargo",
                               ".pnpm-store",
                               ".yarn",
                               "site-packages",
                               "__pycache__",
                               ".venv",
                               "venv",
                               ".tox",
                               ".bundle",
                               "DerivedData",
                               ".build",
                               ".swiftpm",
                               "xcuserdata",
                               ".next",
                               ".nuxt",
                               ".dart_tool",
                               ".terraform",
                               "WEB-INF",
                               ".Trash",
                               ".Trashes",
                               ".Spotlight-V100",
                               ".fseventsd",
                               ".DocumentRevisions-V100",
                               ".TemporaryItems",
                               "Backups.backupdb"};
    return names;
}

// All entries are lower case, unlike those of skippedFolderNames, so a folder name must go through
// lowercased first: "GPUCache" matches as "gpucache". An entry added with a capital could not
// match a lower-cased name.
const ClutterRules::NameSet& ClutterRules::cacheFolderNames() {
    static const NameSet names{"cache",
                               "caches",
                               "gpucache",
                               "code cache",
                               "shadercache",
                               "grshadercache",
                               "graphitedawncache",
                               "dawncache",
                               "dawngraphitecache",
                               "dawnwebgpucache",
                               "cacheddata",
                               "component_crx_cache"};
    return names;
}

const ClutterRules::NameSet& ClutterRules::skippedFolderExtensions() {
    static const NameSet names{"xcassets",   "lproj",     "dsym",        "xcodeproj", "xcworkspace",
                               "playground", "xcarchive", "framework",   "backupdb",  "xctemplate",
                               "docc",       "momd",      "storyboardc", "nib"};
    return names;
}

// The widest of the three package tables: the entries of largePackageExtensions and
// comparablePackageExtensions all appear here too, and an extension added to either should be
// added here to keep that so.
const ClutterRules::NameSet& ClutterRules::packageExtensions() {
    static const NameSet names{
        "app",          "photoslibrary", "photolibrary", "musiclibrary", "tvlibrary", "imovielibrary",
        "fcpbundle",    "bundle",        "plugin",       "kext",         "appex",     "xpc",
        "logicx",       "band",          "pages",        "numbers",      "key",       "rtfd",
        "sparsebundle", "vmwarevm",      "pvm",          "utm"};
    return names;
}

const ClutterRules::NameSet& ClutterRules::largePackageExtensions() {
    static const NameSet names{"pages",  "numbers", "key",          "rtfd",     "fcpbundle", "imovielibrary",
                               "logicx", "band",    "sparsebundle", "vmwarevm", "pvm",       "utm"};
    return names;
}

// Overlaps largePackageExtensions without being part of it: "app" is here and not there, while the
// other four are in both.
const ClutterRules::NameSet& ClutterRules::comparablePackageExtensions() {
    static const NameSet names{"app", "pages", "numbers", "key", "rtfd"};
    return names;
}

// Names are matched whole, so "LICENSE.txt" needs its own entry beside "LICENSE". The "\r" belongs
// to the file name: macOS keeps a folder's custom icon in a file whose name ends in a carriage
// return.
const ClutterRules::NameSet& ClutterRules::skippedFileNames() {
    static const NameSet names{".DS_Store", "Icon\r",      "Info.plist", "PkgInfo", "CodeResources",
                               "LICENSE",   "LICENSE.txt", "LICENSE.md", "COPYING", "CREDITS",
                               "NOTICE",    "Thumbs.db",   "desktop.ini"};
    return names;
}

// Only the text after the last dot is looked up, so "store.db-wal" is found as "db-wal". Entries
// must be lower case and without a dot. A file called ".gitignore" is already excluded by its
// leading dot; the entry here catches names like "Swift.gitignore".
const ClutterRules::NameSet& ClutterRules::developerFileExtensions() {
    static const NameSet names{"swift",
                               "m",
                               "mm",
                               "c",
                               "cc",
                               "cpp",
                               "cxx",
                               "h",
                               "hh",
                               "hpp",
                               "hxx",
                               "pch",
                               "modulemap",
                               "s",
                               "asm",
                               "java",
                               "kt",
                               "kts",
                               "scala",
                               "groovy",
                               "go",
                               "rs",
                               "rb",
                               "py",
                               "pyc",
                               "pyo",
                               "pyd",
                               "php",
                               "pl",
                               "pm",
                               "lua",
                               "r",
                               "dart",
                               "js",
                               "mjs",
                               "cjs",
                               "ts",
                               "tsx",
                               "jsx",
                               "vue",
                               "svelte",
                               "css",
                               "scss",
                               "sass",
                               "less",
                               "sh",
                               "zsh",
                               "bash",
                               "fish",
                               "ps1",
                               "bat",
                               "cmd",
                               "cs",
                               "fs",
                               "vb",
                               "elm",
                               "ex",
                               "exs",
                               "erl",
                               "hs",
                               "clj",
                               "o",
                               "obj",
                               "a",
                               "lib",
                               "dylib",
                               "so",
                               "dll",
                               "tbd",
                               "class",
                               "jar",
                               "dex",
                               "wasm",
                               "pdb",
                               "ilk",
                               "swiftmodule",
                               "swiftdoc",
                               "swiftinterface",
                               "swiftsourceinfo",
                               "pcm",
                               "hmap",
                               "dia",
                               "strings",
                               "stringsdict",
                               "xcstrings",
                               "xib",
                               "storyboard",
                               "car",
                               "plist",
                               "json",
                               "yaml",
                               "yml",
                               "toml",
                               "ini",
                               "cfg",
                               "conf",
                               "xcconfig",
                               "entitlements",
                               "gradle",
                               "properties",
                               "lock",
                               "podspec",
                               "gemspec",
                               "xcscheme",
                               "xcsettings",
                               "pbxproj",
                               "xcworkspacedata",
                               "editorconfig",
                               "gitignore",
                               "gitattributes",
                               "npmignore",
                               "dockerignore",
                               "env",
                               "cer",
                               "crt",
                               "pem",
                               "p12",
                               "pfx",
                               "der",
                               "csr",
                               "mobileprovision",
                               "provisionprofile",
                               "keychain",
                               "keychain-db",
                               "map",
                               "log",
                               "xcactivitylog",
                               "xcresult",
                               "gcda",
                               "gcno",
                               "profraw",
                               "profdata",
                               "sparseimage",
                               "db-wal",
                               "db-shm"};
    return names;
}

// The literal entries are absolute and have no trailing slash, as equalsOrBelow needs.
// devicesFolder() is called once, at first use, and its value stays for the life of the process.
// On macOS "/etc", "/var" and "/tmp" are links into "/private"; since links are not resolved in
// the comparison, both spellings have to be listed.
const std::vector<std::string>& ClutterRules::systemPrefixes() {
    static const std::vector<std::string> prefixes{"/System",
                                                   "/Library",
                                                   "/private",
                                                   "/usr",
                                                   "/bin",
                                                   "/sbin",
                                                   platform::MountedVolumes::devicesFolder(),
                                                   "/cores",
                                                   "/opt",
                                                   "/etc",
                                                   "/var",
                                                   "/tmp",
                                                   "/Applications/Utilities"};
    return prefixes;
}

// The leading slash joins each entry to the home folder: "/Users/me" and "/Music/iTunes" give
// "/Users/me/Music/iTunes". Within Music only the two listed subfolders are off limits.
const std::vector<std::string>& ClutterRules::homePrefixes() {
    static const std::vector<std::string> prefixes{"/Library", "/Music/Music", "/Music/iTunes", "/.Trash"};
    return prefixes;
}

}  // namespace sorvanto
