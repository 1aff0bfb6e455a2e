#pragma once
// Where a home keeps its configuration, data, state and caches on a freedesktop desktop: the
// XDG base folders, and the folders of the session the process runs in. The environment's XDG_*
// variables belong to the account the process runs as, so they count only for that account's
// own home folder (its user-database entry, compared with links resolved) and only when they are
// absolute paths. Any other home (a Mac-shaped test or demo tree, another user's folder) keeps
// the defaults below it and never reaches into the real ones.
//
// Every module asks here for these folders; none builds "~/.config" or reads XDG_* itself.

#include <string>
#include <vector>

namespace sorvanto::platform {

struct BaseFolders {
    std::string config;  // $XDG_CONFIG_HOME, by default <home>/.config
    std::string data;    // $XDG_DATA_HOME, by default <home>/.local/share
    std::string state;   // $XDG_STATE_HOME, by default <home>/.local/state
    std::string cache;   // $XDG_CACHE_HOME, by default <home>/.cache

    bool operator==(const BaseFolders&) const = default;

    // The user's autostart folder: <config>/autostart.
    std::string autostart() const { return config + "/autostart"; }

    // The folders of `home`, with the environment applied as said above.
    static BaseFolders of(const std::string& home);
    // The rule on its own, for tests: `environment` looks a variable up ("" when unset).
    template <typename Lookup>
    static BaseFolders of(const std::string& home, const std::string& accountHome, Lookup environment);
    static BaseFolders defaults(const std::string& home);
    // The folders of `home` with the environment applied when `home` is the process's own home
    // ($HOME, which a --home option sets) instead of the account's: for readers that follow the
    // session the application was started in (the desktop's applications and icons, the MIME
    // database, browser profiles).
    static BaseFolders ofSessionHome(const std::string& home);
    // ofSessionHome() of the process's own home; the defaults below "" without one.
    static BaseFolders ofSession();

    // The runtime folder of the user manager of `home`: $XDG_RUNTIME_DIR for the account's own
    // home, else /run/user/<uid> (a system path: a test tree reads it under its system root).
    static std::string runtimeOf(const std::string& home);

    // ---- The session the process runs in ----
    // Its runtime folder: $XDG_RUNTIME_DIR when absolute, else /run/user/<uid>.
    static std::string sessionRuntime();
    // The system's data folders, in precedence order: the absolute entries of $XDG_DATA_DIRS,
    // by default /usr/local/share and /usr/share.
    static std::vector<std::string> systemData();
};

namespace BaseFoldersDetail {
bool sameFolder(const std::string& a, const std::string& b);
std::string withoutTrailingSlashes(std::string path);
}  // namespace BaseFoldersDetail

template <typename Lookup>
BaseFolders BaseFolders::of(const std::string& home, const std::string& accountHome, Lookup environment) {
    BaseFolders folders = defaults(home);
    if (accountHome.empty() || home.empty() || !BaseFoldersDetail::sameFolder(home, accountHome)) return folders;
    auto apply = [&](std::string& field, const char* name) {
        const std::string value = environment(name);
        if (!value.empty() && value.front() == '/') field = BaseFoldersDetail::withoutTrailingSlashes(value);
    };
    apply(folders.config, "XDG_CONFIG_HOME");
    apply(folders.data, "XDG_DATA_HOME");
    apply(folders.state, "XDG_STATE_HOME");
    apply(folders.cache, "XDG_CACHE_HOME");
    return folders;
}

}  // namespace sorvanto::platform
