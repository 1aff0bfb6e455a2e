#pragma once
// Extended attributes under the names the application uses for them.
//
// The application names attributes as the Mac does ("com.apple.quarantine",
// "com.apple.icloud.desktop"), with no namespace. Ordinary files on this platform only take
// names in the "user." namespace, so each name is stored with "user." in front of it, and the
// names listed back are the "user." ones with that prefix removed; names of the other
// namespaces (security., system., trusted.) belong to this platform alone and are not listed.
// storedName() and applicationName() are that mapping, in both directions, and the only place
// it is made.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform::ExtendedAttributes {

// "com.apple.icloud.desktop" is stored as "user.com.apple.icloud.desktop".
std::string storedName(std::string_view name);
// The application's name for a stored name: "user.X" is "X"; nothing for another namespace.
std::optional<std::string> applicationName(std::string_view storedName);

// The names of the item's attributes, in the order the file system lists them, without
// following a final symbolic link. Names are bytes, as stored. Nothing when the list cannot be
// read, including when it grew between sizing and reading it.
std::optional<std::vector<std::string>> names(const std::string& path);

// Sets an attribute on the item itself (a final symbolic link is not followed). False with
// errno set on failure.
bool set(const std::string& path, std::string_view name, std::string_view value);

}  // namespace sorvanto::platform::ExtendedAttributes
