/*
 * Sorts recent-item list paths into applications, documents and servers by their last path
 * component alone, without touching the disk, and maps each kind to and from its raw text and to a
 * localised title.
 */
#include "modules/privacy/RecentItemLists.h"

#include "platform/Localization.h"

namespace sorvanto::RecentItemLists {

std::string toRaw(Kind kind) {
    switch (kind) {
        case Kind::applications:
            return "applications";
        case Kind::documents:
            return "documents";
        case Kind::servers:
            return "servers";
    }
    return {};
}

// Searches by comparing with toRaw, so the two directions cannot disagree. A new kind must also
// join this list, or its raw text gives none. The match is exact: "Servers" or an empty text gives
// none.
std::optional<Kind> kindFromRaw(const std::string& raw) {
    for (const Kind kind : {Kind::applications, Kind::documents, Kind::servers}) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string title(Kind kind) {
    switch (kind) {
        case Kind::applications:
            return tr("Recent Applications");
        case Kind::documents:
            return tr("Recent Documents");
        case Kind::servers:
            return tr("Recent Servers");
    }
    return {};
}

std::map<Kind, std::vector<std::string>> classify(const std::vector<std::string>& paths) {
    static const std::string perApplicationFolder = "com.apple.LSSharedFileList.ApplicationRecentDocuments";
    std::map<Kind, std::vector<std::string>> result;
    for (const auto& path : paths) {
        const auto slash = path.rfind('/');
        // Only the last component counts, so a parent folder with "Recent" in its name does not
        // let a file through.
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.find("Recent") == std::string::npos && name != perApplicationFolder) continue;
        // Documents is the fallback: "com.apple.LSSharedFileList.ApplicationRecentDocuments"
        // matches neither prefix below and stays here.
        Kind kind = Kind::documents;
        if (name.rfind("com.apple.LSSharedFileList.RecentApplications", 0) == 0) {
            kind = Kind::applications;
        } else if (name.rfind("com.apple.LSSharedFileList.RecentServers", 0) == 0 ||
                   name.rfind("com.apple.LSSharedFileList.RecentHosts", 0) == 0) {
            kind = Kind::servers;
        }
        result[kind].push_back(path);
    }
    return result;
}

}  // namespace sorvanto::RecentItemLists
