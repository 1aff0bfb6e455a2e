#pragma once
// Whether a file or folder name is named after an application when no identifier ties the two
// together. A name match never attaches an identifier-shaped name, a versioned variant of the
// application's name, or the application's exact name (which is other evidence).
// Pure functions of their arguments.

#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::AppNameWords {

// The lower-cased runs of letters and numbers of a name, in order, duplicates kept:
// "Photo Editor 2.1 (Pro)" gives photo, editor, 2, 1, pro.
std::vector<std::string> words(std::string_view name);

// A name without a space and with at least two "." reads as an identifier.
bool looksLikeIdentifier(std::string_view name);

// The candidate is the application's name (ignoring case) followed by a version or a copy
// counter: "Editor 2", "Editor-v1.2", "Editor version 3b", "Editor (2)".
bool isVersionedVariant(std::string_view candidate, std::string_view appName);

// The candidate holds every one of the application's words, and is neither identifier-shaped,
// a versioned variant nor the exact application name.
bool matches(std::string_view candidate, const std::vector<std::string>& appWords, std::string_view appName);

}  // namespace sorvanto::AppNameWords
