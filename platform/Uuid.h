#pragma once
// Universally unique identifiers in their canonical upper-case text form,
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanto::platform::Uuid {

// A random (version 4, RFC 4122 variant) identifier from the system's secure random source.
// Throws std::runtime_error when that source fails.
std::string make();

// Whether `text` is an identifier in canonical form: 36 characters, hyphens after the 8th,
// 12th, 16th and 20th hex digit, and upper-case hex digits only. Any version is accepted.
bool isValid(std::string_view text);

// The canonical text of 16 raw bytes, taken as they are (no version or variant bits set).
std::string fromBytes(const std::array<std::uint8_t, 16>& bytes);

}  // namespace sorvanto::platform::Uuid
