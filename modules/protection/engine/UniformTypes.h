#pragma once
// A small built-in table of uniform type identifiers: which types each conforms to, and which
// type a filename extension names, for the file criteria of legacy signatures. Identifiers are
// compared exactly; a type conforms to itself and to every type above it.

#include <optional>
#include <string>

namespace sorvanto::UniformTypes {

inline constexpr const char* item = "public.item";
inline constexpr const char* data = "public.data";
inline constexpr const char* directory = "public.directory";
inline constexpr const char* folder = "public.folder";
inline constexpr const char* unixExecutable = "public.unix-executable";

// Whether the identifier names a type of the table.
bool isKnown(const std::string& identifier);
// Whether `type` is `other` or lies below it. False when either is unknown.
bool conforms(const std::string& type, const std::string& other);
// The type the extension (any letter case) names, when it conforms to `base`.
std::optional<std::string> forExtension(const std::string& extension, const std::string& base);

}  // namespace sorvanto::UniformTypes
