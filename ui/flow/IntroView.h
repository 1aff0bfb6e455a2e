#pragma once
// The intro screen's rules: which control sits under the feature rows, whether the Checkup
// signature starts with the word "by", and the screen's measures.

#include <string>
#include <vector>

#include "orchestration/IntroContent.h"

namespace sorvanto::IntroView {

// "none", "configureScan", "folderPicker" or "diskPicker".
std::string accessoryName(IntroAccessory accessory);

// The localisation the application shows: the first of the user's languages (BCP 47 tags,
// most preferred first) whose language the application has, else its development language.
// Only the language part is compared ("en-GB" matches "en").
std::string preferredLocalization(const std::vector<std::string>& available,
                                  const std::vector<std::string>& userLanguages, const std::string& development);

// The languages the application carries texts for, and its development language.
std::vector<std::string> availableLocalizations();
inline constexpr const char* kDevelopmentLanguage = "en";

// The signature reads "by" only in English; in any other language only the mark and the name.
bool signatureSaysBy(const std::string& preferredLocalization);

// The user's languages as the system gives them, most preferred first.
std::vector<std::string> userLanguages();

// How far the entrance has come, 0 to about 1 (a spring overshoots a little), `seconds` after
// it began: a spring of the given response (the period of its undamped swing) and damping
// fraction (1 never overshoots), released from rest at 0 towards 1. Nothing moves before 0.
double springProgress(double seconds, double response, double dampingFraction);
// The entrance at a time since the screen was shown, after its short delay.
double entranceProgress(double secondsSinceShown);
// How long the entrance runs before it stands within a thousandth of its end.
double entranceDuration();

inline constexpr double kHeroSpacing = 34;
inline constexpr double kHeroCaptionSize = 17;
inline constexpr double kEntranceScale = 0.86;
inline constexpr double kEntranceSlide = 12;
inline constexpr double kEntranceDelay = 0.05;
inline constexpr double kSpringResponse = 0.55;
inline constexpr double kSpringDamping = 0.82;
inline constexpr double kTextColumnHeight = 672;
inline constexpr double kTextTrailingPadding = 40;
inline constexpr double kTitleSize = 44.6;
inline constexpr double kTitleTracking = 1.75;
inline constexpr double kTitleMinimumScale = 0.6;
inline constexpr double kSubtitleSize = 17.9;
inline constexpr double kSubtitleTracking = 0.55;
inline constexpr double kSubtitleLineSpacing = 3.1;
inline constexpr double kSubtitleWidth = 396;
inline constexpr double kSubtitleMinimumHeight = 46.4;
inline constexpr double kFeaturesTop = 39.3;
inline constexpr double kFeatureSpacing = 18;
inline constexpr double kFeatureRowSpacing = 16.5;
inline constexpr double kFeatureIconSize = 28;
inline constexpr double kFeatureIconFrame = 34;
inline constexpr double kFeatureTitleSize = 15.75;
inline constexpr double kAccessoryTop = 47;
inline constexpr double kSignatureInset = 23;

}  // namespace sorvanto::IntroView
