#pragma once
// The user's own folders: Desktop, Documents, Downloads, Music, Pictures and Videos, where this
// desktop keeps them for a home. The desktop names them in the user's language when the account
// is made ("~/Téléchargements") and records them in <configuration folder>/user-dirs.dirs
// (`XDG_DOWNLOAD_DIR="$HOME/Téléchargements"`); a folder the file does not name is at its
// default place. A Mac-shaped home (one that keeps a Library folder, as the test and demo trees
// do) keeps that layout's names, so its videos are in ~/Movies rather than ~/Videos.
//
// Every module that reads or offers these folders asks here; none builds "~/Downloads" itself.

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
    std::string videos;  // ~/Videos here, ~/Movies on a Mac-shaped home

    bool operator==(const UserFolders&) const = default;

    // Desktop, Documents, Downloads, Videos, Music and Pictures, in this order.
    std::vector<std::string> all() const { return {desktop, documents, downloads, videos, music, pictures}; }

    // The folders of `home`: the defaults below it, with what its user-dirs.dirs (in the
    // configuration folder of platform/BaseFolders.h) names in their place.
    static UserFolders of(const std::string& home);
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
