/*
 * Turns the preference into its stored word and its translated label, and reads it back from user
 * defaults. The words that toRaw returns are the ones load compares with, so both must change
 * together, or a saved choice comes back as quality.
 */
#include "modules/clutter/SimilarImagePreference.h"

#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

std::string toRaw(SimilarImagePreference preference) {
    switch (preference) {
        case SimilarImagePreference::quality:
            return "quality";
        case SimilarImagePreference::original:
            return "original";
        case SimilarImagePreference::edited:
            return "edited";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast; it falls back
    // to quality, as load does for unknown words.
    return "quality";
}

std::string title(SimilarImagePreference preference) {
    switch (preference) {
        case SimilarImagePreference::quality:
            return tr("Resolution and detail");
        case SimilarImagePreference::original:
            return tr("Prefer original versions");
        case SimilarImagePreference::edited:
            return tr("Prefer edited versions");
    }
    return tr("Resolution and detail");
}

namespace SimilarImagePreferences {

SimilarImagePreference load(const platform::UserDefaults& defaults) {
    const auto stored = defaults.stringValue(kSimilarImagePreferenceKey);
    if (stored == "original") return SimilarImagePreference::original;
    if (stored == "edited") return SimilarImagePreference::edited;
    return SimilarImagePreference::quality;
}

void registerDefault(platform::UserDefaults& defaults) {
    // This word must stay equal to toRaw(SimilarImagePreference::quality).
    defaults.registerDefaults({{kSimilarImagePreferenceKey, platform::UserDefaults::Value(std::string("quality"))}});
}

}  // namespace SimilarImagePreferences

}  // namespace sorvanto
