#pragma once
// The user's own folders: Desktop, Documents, Downloads, Music, Pictures and Videos, where this
// desktop keeps them for a home. The desktop names them in the user's language when the account
// is made ("~/Téléchargements") and records them in <configuration folder>/user-dirs.dirs
// (`XDG_DOWNLOAD_DIR="$HOME/Téléchargements"`); a folder the file does not name is at its
// default place. A Mac-shaped home (one that keeps a Library folder, as the test and demo trees
// do) keeps that layout's names, so its videos are in ~/Movies rather than ~/Videos.
//
// Every module that reads or offers these folders asks here; none builds "~/Downloads" itself.
//
// A folder the file names counts only when it is a folder of the user's: inside the home but not
// in one of its hidden folders (where the desktop's configuration, data and caches live), or
// elsewhere (another disk) a folder the home's owner owns; never one of the base folders or the
// application's own folders, nor one of the running system's (/proc, /sys, /dev, /run, but for a
// volume mounted for the user below /run/media). The folder is judged both as named and where its
// links lead. The file is the user's to edit and any program of the user's can write it, so a
// line naming /etc, another account's home or a link to the quarantine falls back to the default.

#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform {

struct UserFolders {
    std::string desktop;
    std::string documents;
    std::string downloads;
    std::string music;
    std::string pictures;
    std::string videos;       // ~/Videos here, ~/Movies on a Mac-shaped home
    std::string templates;    // ~/Templates
    std::string publicShare;  // ~/Public

    bool operator==(const UserFolders&) const = default;

    // Desktop, Documents, Downloads, Videos, Music and Pictures, in this order.
    std::vector<std::string> all() const { return {desktop, documents, downloads, videos, music, pictures}; }
    // `all` with the templates and public folders: every folder the desktop names for the user,
    // none of which may itself be removed.
    std::vector<std::string> named() const {
        return {desktop, documents, downloads, videos, music, pictures, templates, publicShare};
    }

    // The folders of `home`: the defaults below it, with what its user-dirs.dirs (in the
    // configuration folder of platform/BaseFolders.h) names in their place where `isUsersFolder`
    // takes it. The file is opened without blocking or following a link, and read up to a bound.
    static UserFolders of(const std::string& home);
    // Whether `folder`, named by the user-dirs.dirs of `home`, is a folder of the user's (see
    // above); the user is the home's owner.
    static bool isUsersFolder(const std::string& folder, const std::string& home);
    // The default places below `home` for its layout.
    static UserFolders defaults(const std::string& home);
    // `defaults` with the folders a user-dirs.dirs text names. A value counts only when it is in
    // double quotes and is "$HOME/..." or an absolute path, with no "." or ".." component and
    // not the home itself (which the desktop writes for a folder the user turned off); any other
    // line, and any name this platform does not know, is left out.
    static UserFolders parse(std::string_view text, const std::string& home, UserFolders defaults);
    // Whether `home` is laid out as a Mac home: it holds a Library folder (not a link).
    static bool isMacShaped(const std::string& home);
};

}  // namespace sorvanto::platform
