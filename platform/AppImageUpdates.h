#pragma once
// The update information an AppImage carries: the text of its ELF section ".upd_info", which
// names where newer builds are published ("zsync|<URL of a .zsync file>",
// "gh-releases-zsync|<owner>|<repository>|<release>|<file name pattern>",
// "pling-v1-zsync|<product>|<file name pattern>"). Read only; nothing is downloaded or run.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::AppImageUpdates {

struct Information {
    std::string text;                 // the section's text up to its first NUL
    std::string transport;            // the first "|" field: "zsync", "gh-releases-zsync", ...
    std::vector<std::string> fields;  // the fields after it
    bool operator==(const Information&) const = default;
};

// The update information of the ELF file at `path` (opened without following a final link, a
// regular file): nothing when it is no ELF file, has no ".upd_info" section, the section is
// empty or larger than 64 KiB, or any header points outside the file.
std::optional<Information> read(const std::string& path);

// The text split into its transport and fields; nothing for an empty text or one without "|".
std::optional<Information> parse(const std::string& text);

}  // namespace sorvanto::platform::AppImageUpdates
