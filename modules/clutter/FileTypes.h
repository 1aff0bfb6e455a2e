#pragma once
// The type of a file-name extension and its conformance tests, from this system's shared MIME
// database (the freedesktop globs, type hierarchy and generic icons under <data dir>/mime).
// The database is read once per process; an extension it does not know has no type.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::FileTypes {

// The broad families a type may conform to.
enum class Family { movie, audio, image, diskImage, archive, pdf, presentation, spreadsheet, text, desktopEntry };

// The MIME type of a lower-cased extension (the weightiest "*.ext" glob), or nothing.
std::optional<std::string> typeOf(std::string_view lowercasedExtension);

// Whether the type belongs to the family by itself (an alias counts as the type), or, with
// `inherited`, through a type it is a subclass of.
bool conforms(const std::string& type, Family family, bool inherited = true);

// The data folders searched for "mime/" ($XDG_DATA_HOME, then $XDG_DATA_DIRS, by default
// /usr/local/share and /usr/share), first match winning.
std::vector<std::string> databaseFolders();

}  // namespace sorvanto::FileTypes
