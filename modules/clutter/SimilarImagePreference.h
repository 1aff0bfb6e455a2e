#pragma once
// Which copy of a group of similar pictures is recommended to keep: the best by resolution and
// detail, or the one marked as the original or as the edited version.

#include <string>

namespace sorvanto {

namespace platform {
class UserDefaults;
}

enum class SimilarImagePreference { quality, original, edited };

inline constexpr const char* kSimilarImagePreferenceKey = "similarImages.preservationPreference";

std::string toRaw(SimilarImagePreference preference);
// "Resolution and detail", "Prefer original versions", "Prefer edited versions".
std::string title(SimilarImagePreference preference);

namespace SimilarImagePreferences {
// The stored choice: "original" and "edited" exactly as written, anything else (a missing value
// included) the quality choice. Nothing is rewritten.
SimilarImagePreference load(const platform::UserDefaults& defaults);
// Registers "quality" as the default of the key.
void registerDefault(platform::UserDefaults& defaults);
}  // namespace SimilarImagePreferences

}  // namespace sorvanto
