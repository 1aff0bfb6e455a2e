/*
 * Answers conformance questions from two fixed tables, one giving the direct parents of each type
 * and one giving the type each filename extension names. conforms() climbs the parent table from
 * one type in search of another, and forExtension() looks up the extension first and then uses
 * conforms() to test the result against the base. The tables are built on first use and not
 * changed afterwards.
 */
#include "modules/protection/engine/UniformTypes.h"

#include <map>
#include <vector>

namespace sorvanto::UniformTypes {

namespace {

// Each type with the types it directly conforms to.
const std::map<std::string, std::vector<std::string>>& parents() {
    // Every type named as a parent also needs its own row. Without one, conforms() would treat it
    // as unknown and the climb would stop there, cutting off whatever lies above. Types with an
    // empty list are the tops: public.text reaches both public.item and public.content through its
    // two parents.
    static const std::map<std::string, std::vector<std::string>> table{
        {"public.item", {}},
        {"public.content", {}},
        {"public.data", {"public.item"}},
        {"public.directory", {"public.item"}},
        {"public.folder", {"public.directory"}},
        {"public.executable", {"public.item"}},
        {"public.unix-executable", {"public.data", "public.executable"}},
        {"com.apple.mach-o-dylib", {"public.data", "public.executable"}},
        {"com.apple.bundle", {"public.directory"}},
        {"com.apple.package", {"public.directory"}},
        {"com.apple.application", {"public.executable"}},
        {"com.apple.application-bundle", {"com.apple.application", "com.apple.bundle", "com.apple.package"}},
        {"com.apple.framework", {"com.apple.bundle"}},
        {"com.apple.plugin", {"com.apple.bundle", "com.apple.package"}},
        {"com.apple.kernel-extension", {"com.apple.bundle"}},
        {"public.archive", {"public.data"}},
        {"public.zip-archive", {"public.archive"}},
        {"public.disk-image", {"public.data", "public.archive"}},
        {"com.apple.disk-image-udif", {"public.disk-image"}},
        {"com.apple.installer-package-archive", {"public.data", "public.archive"}},
        {"public.text", {"public.data", "public.content"}},
        {"public.plain-text", {"public.text"}},
        {"public.xml", {"public.text"}},
        {"public.source-code", {"public.plain-text"}},
        {"public.script", {"public.source-code"}},
        {"public.shell-script", {"public.script"}},
        {"com.apple.terminal.shell-script", {"public.shell-script"}},
        {"public.python-script", {"public.script"}},
        {"com.netscape.javascript-source", {"public.source-code", "public.executable"}},
        {"com.apple.applescript.text", {"public.plain-text"}},
        {"com.apple.applescript.script", {"public.data"}},
        {"com.apple.property-list", {"public.data"}},
    };
    return table;
}

const std::map<std::string, std::string>& extensions() {
    // Keys have to be in lower case without a dot, since forExtension() lowers its input before
    // the lookup but strips nothing.
    static const std::map<std::string, std::string> table{
        {"app", "com.apple.application-bundle"},
        {"bundle", "com.apple.bundle"},
        {"framework", "com.apple.framework"},
        {"plugin", "com.apple.plugin"},
        {"kext", "com.apple.kernel-extension"},
        {"dylib", "com.apple.mach-o-dylib"},
        {"zip", "public.zip-archive"},
        {"dmg", "com.apple.disk-image-udif"},
        {"pkg", "com.apple.installer-package-archive"},
        {"txt", "public.plain-text"},
        {"xml", "public.xml"},
        {"sh", "public.shell-script"},
        {"command", "com.apple.terminal.shell-script"},
        {"py", "public.python-script"},
        {"js", "com.netscape.javascript-source"},
        {"applescript", "com.apple.applescript.text"},
        {"scpt", "com.apple.applescript.script"},
        {"plist", "com.apple.property-list"},
    };
    return table;
}

// Searches upwards depth first, trying each parent in turn until one path reaches the wanted type.
// From public.python-script to public.data it passes public.script, public.source-code,
// public.plain-text and public.text.
bool below(const std::string& type, const std::string& other, int depth) {
    if (type == other) return true;
    // Ends the recursion should the table ever contain a cycle. The longest chain now, from
    // com.apple.terminal.shell-script up to public.item, takes 7 steps, well within the bound.
    if (depth > 16) return false;
    auto it = parents().find(type);
    if (it == parents().end()) return false;
    for (const auto& parent : it->second) {
        if (below(parent, other, depth + 1)) return true;
    }
    return false;
}

}  // namespace

bool isKnown(const std::string& identifier) { return parents().count(identifier) > 0; }

bool conforms(const std::string& type, const std::string& other) {
    // Needed because below() accepts equal names before any lookup, so an unknown identifier would
    // otherwise conform to itself.
    if (!isKnown(type) || !isKnown(other)) return false;
    return below(type, other, 0);
}

std::optional<std::string> forExtension(const std::string& extension, const std::string& base) {
    std::string lower = extension;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto it = extensions().find(lower);
    // "DMG" with base public.data gives com.apple.disk-image-udif, which reaches the base through
    // public.disk-image. "app" with the same base gives nothing, as its parents lead only to
    // public.executable, public.directory and public.item.
    if (it == extensions().end() || !conforms(it->second, base)) return std::nullopt;
    return it->second;
}

}  // namespace sorvanto::UniformTypes
