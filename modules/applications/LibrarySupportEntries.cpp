/*
 * Lists the folders where applications keep support files and turns each child path into a
 * SupportEntry that can be matched to an application. The root lists are built first, then
 * listRoots runs the lister chosen for each root and passes what it returns to supportEntry. That
 * function takes the name and identifier from the path alone, and opens the file just for launch
 * agents and daemons, to read the bundle identifiers and the program they declare. The public
 * listing functions differ in their roots, their lister and whether they check for cancellation.
 * Nothing is cached between calls except the constant extension set.
 */
#include "modules/applications/LibrarySupportEntries.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>

#include "model/FileWalker.h"
#include "modules/applications/PerUserFolders.h"
#include "permissions/CaselessText.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppInventory {

namespace {

using platform::codesign::PropertyList;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The standard text form of a UUID: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each group's length fixes the next dash: 8, then 8+1+4 = 13, 18 and 23, which leaves 12
        // digits up to index 35.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

// Ten characters, each a letter or a digit, none of them lower case: the form of a developer
// team identifier.
bool looksLikeTeamIdentifier(std::string_view text) {
    const icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Counts code points rather than UTF-16 units, so the loop below has to step by U16_LENGTH to
    // stay on character boundaries.
    if (value.countChar32() != 10) return false;
    for (int32_t i = 0; i < value.length();) {
        const UChar32 c = value.char32At(i);
        // The masks cover every Unicode letter and number category, so a letter outside ASCII
        // passes too, while a dash or space fails.
        if (!(U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK))) return false;
        i += U16_LENGTH(c);
    }
    icu::UnicodeString upper(value);
    // The root locale keeps the result the same whatever the user's language is. Digits have no
    // upper case, so "1234567890" passes, while one lower-case letter makes the two strings
    // differ.
    upper.toUpper(icu::Locale::getRoot());
    return upper == value;
}

// Splits at the first "." that follows a non-empty piece, leaving out empty pieces: the pieces
// of a split with at most one cut.
std::vector<std::string_view> splitOnce(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        if (text[index] == '.') {
            // False for a leading or doubled dot, which is skipped without using up the one cut:
            // ".a.b.c" gives "a" and "b.c".
            const bool appended = index > start;
            if (appended) pieces.push_back(text.substr(start, index - start));
            ++index;
            start = index;
            // Stops after the first piece with start just past the dot, so the rest stays whole:
            // "a.b.c" gives "a" and "b.c", and "a." gives "a" alone.
            if (appended && pieces.size() == 1) break;
            continue;
        }
        ++index;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<SupportEntry> entriesOf(const std::vector<std::string>& children) {
    std::vector<SupportEntry> entries;
    entries.reserve(children.size());
    for (const auto& child : children) entries.push_back(supportEntry(child));
    return entries;
}

using Lister = std::function<std::vector<std::string>(const std::string& folder)>;

// Entries keep the order of the roots and are not deduplicated, so a root passed twice would yield
// its entries twice.
std::vector<SupportEntry> listRoots(const std::vector<std::string>& roots, bool checkCancellation,
                                    const std::function<Lister(const std::string& root)>& listerFor) {
    std::vector<SupportEntry> entries;
    for (const auto& root : roots) {
        if (checkCancellation) concurrency::checkCancellation();
        auto rootEntries = entriesOf(listerFor(root)(root));
        entries.insert(entries.end(), std::make_move_iterator(rootEntries.begin()),
                       std::make_move_iterator(rootEntries.end()));
    }
    return entries;
}

}  // namespace

// The extensions are held in lower case, and entryName lower-cases what it looks up, so an
// addition with a capital would never match.
const std::set<std::string>& libraryExtensions() {
    static const std::set<std::string> extensions = {"plist",  "savedstate", "binarycookies", "db",
                                                     "sqlite", "log",        "lockfile"};
    return extensions;
}

// ByHost has its own place beside Preferences because supportEntry removes a host suffix only from
// entries whose direct parent is ByHost.
std::vector<std::string> supportFolders(const std::string& home) {
    static const char* const relative[] = {
        "Library/Application Support",
        "Library/Caches",
        "Library/Preferences",
        "Library/Containers",
        "Library/Group Containers",
        "Library/Saved Application State",
        "Library/Logs",
        "Library/HTTPStorages",
        "Library/WebKit",
        "Library/LaunchAgents",
        "Library/Cookies",
        "Library/Application Scripts",
        "Library/Preferences/ByHost",
    };
    std::vector<std::string> folders;
    for (const char* folder : relative) folders.push_back(home + "/" + folder);
    return folders;
}

std::vector<std::string> systemSupportFolders() {
    const auto paths = platform::SystemPaths::current();
    std::vector<std::string> folders;
    for (const char* folder : {"/Library/Application Support", "/Library/Preferences", "/Library/Caches",
                               "/Library/Logs", "/Library/LaunchAgents", "/Library/LaunchDaemons"}) {
        folders.push_back(paths.resolve(folder));
    }
    return folders;
}

std::vector<std::string> supportRoots(const std::string& home, bool includingSystem) {
    std::vector<std::string> roots = supportFolders(home);
    for (auto& root : AppResourceSources::userTemporaryRoots(home)) roots.push_back(std::move(root));
    if (includingSystem) {
        for (auto& root : systemSupportFolders()) roots.push_back(std::move(root));
    }
    return roots;
}

// Does not check for cancellation between roots, unlike the two listings below.
std::vector<SupportEntry> supportEntries(const std::string& home, bool includingSystem) {
    return listRoots(supportRoots(home, includingSystem), false,
                     [](const std::string&) -> Lister { return FileWalker::children; });
}

std::vector<SupportEntry> checkedSupportEntries(const std::string& home, bool includingSystem) {
    return listRoots(supportRoots(home, includingSystem), true,
                     [](const std::string&) -> Lister { return FileWalker::checkedChildren; });
}

// Chooses the lister by the root's last component, so the user's LaunchAgents and both system
// launch folders get the checked one and all other roots the plain one. System roots are always
// included.
std::vector<SupportEntry> updateSupportEntries(const std::string& home) {
    return listRoots(supportRoots(home, true), true, [](const std::string& root) -> Lister {
        const std::string last = platform::PathText::lastComponent(root);
        if (last == "LaunchAgents" || last == "LaunchDaemons") return FileWalker::checkedChildren;
        return FileWalker::children;
    });
}

SupportEntry supportEntry(const std::string& path) {
    const std::string parentName = platform::PathText::lastComponent(platform::PathText::deletingLastComponent(path));
    const std::string name = entryName(path);
    // Computed before lower-casing: a team identifier is recognised by its case.
    const std::string identifier = parentName == "ByHost" ? byHostDomain(name) : normalizedIdentifier(name);

    SupportEntry entry;
    entry.path = path;
    entry.name = CaselessText::lowercased(name);
    entry.identifier = CaselessText::lowercased(identifier);
    // Only the parent's own name is compared, so the user's and the system's folders of these
    // names count alike.
    entry.matchesAppName = parentName == "Application Support" || parentName == "Caches" || parentName == "Logs";
    entry.matchesNameWords = entry.matchesAppName;

    if (parentName == "LaunchAgents" || parentName == "LaunchDaemons") {
        // If the file can't be read as a property list or its root is not a dictionary, the entry
        // keeps just what its path gave.
        if (auto list = platform::PropertyListFile::read(path, kLaunchdPropertyListLimit);
            list && PropertyList::isDictionary(list->root())) {
            const auto root = list->root();
            const auto associated = PropertyList::item(root, "AssociatedBundleIdentifiers");
            if (auto single = PropertyList::string(associated)) {
                // Kept in the case the file uses, unlike name and identifier, so a comparison has
                // to allow for that.
                entry.associatedBundleIDs.insert(*single);
            } else if (auto items = PropertyList::array(associated)) {
                std::set<std::string> identifiers;
                bool allStrings = true;
                for (auto item : *items) {
                    auto text = PropertyList::string(item);
                    if (!text) {
                        allStrings = false;
                        break;
                    }
                    identifiers.insert(*text);
                }
                // All or nothing: a list such as ["com.example.app", 5] adds no identifier at all,
                // not just the first.
                if (allStrings) entry.associatedBundleIDs = std::move(identifiers);
            }
            // Program wins over ProgramArguments, as launchd itself runs it; otherwise the first
            // argument is the program.
            if (auto program = PropertyList::string(PropertyList::item(root, "Program"))) {
                entry.programPath = *program;
            } else if (auto arguments = PropertyList::array(PropertyList::item(root, "ProgramArguments"));
                       arguments && !arguments->empty()) {
                std::vector<std::string> texts;
                for (auto argument : *arguments) {
                    auto text = PropertyList::string(argument);
                    if (!text) break;
                    texts.push_back(*text);
                }
                // The sizes differ once the loop has stopped at an argument that is not a string,
                // so ["/bin/tool", 3] leaves programPath unset here.
                if (texts.size() == arguments->size()) entry.programPath = texts.front();
            }
        }
    }
    return entry;
}

// Removes one known extension and keeps any other: "com.example.app.plist" becomes
// "com.example.app", which then stays as it is because "app" is not in the set.
std::string entryName(const std::string& path) {
    const std::string last = platform::PathText::lastComponent(path);
    const std::string extension = platform::PathText::pathExtension(last);
    if (!extension.empty() && libraryExtensions().count(CaselessText::lowercased(extension))) {
        // The extra 1 is the dot: "a.savedState" has 12 characters, less 10 and 1 leaves "a".
        return last.substr(0, last.size() - extension.size() - 1);
    }
    return last;
}

// Expects a name already without its extension, since the host part must come last:
// "com.example.app.0123456789ab" becomes "com.example.app". A name with any other ending is
// returned whole.
std::string byHostDomain(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    const std::string_view suffix = std::string_view(name).substr(dot + 1);
    const bool twelveHex = suffix.size() == 12 && std::all_of(suffix.begin(), suffix.end(), isHexDigit);
    if (isUUIDText(suffix) || twelveHex) return name.substr(0, dot);
    return name;
}

// Both prefixes are optional and removed in this order: "group.ABCDE12345.com.example.app" and
// "ABCDE12345.com.example.app" both give "com.example.app". In "group.com.example.app" the piece
// "com" is no team identifier, so only "group." goes. The comparison is case-sensitive, so the
// name must arrive in its original case.
std::string normalizedIdentifier(const std::string& name) {
    std::string_view rest(name);
    if (rest.substr(0, 6) == "group.") rest.remove_prefix(6);
    const auto pieces = splitOnce(rest);
    if (pieces.size() == 2 && looksLikeTeamIdentifier(pieces[0])) return std::string(pieces[1]);
    return std::string(rest);
}

}  // namespace sorvanto::AppInventory
