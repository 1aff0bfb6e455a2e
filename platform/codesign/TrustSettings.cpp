#include "platform/codesign/TrustSettings.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sorvanto::platform::codesign {

namespace {
std::mutex settingsMutex;
std::optional<TrustSettings>& stored() {
    static std::optional<TrustSettings> settings;
    return settings;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
}  // namespace

std::set<std::string> TrustSettings::publishedAppleRootFingerprints() {
    return {
        // Apple Root CA
        "b0b1730ecbc7ff4505142c49f1295e6eda6bcaed7e2c68c5be91b5a11001f024",
        // Apple Root CA - G2
        "c2b9b042dd57830e7d117dac55ac8ae19407d38e41d88f3215bc3a890444a050",
        // Apple Root CA - G3
        "63343abfb89a6a03ebb57e9b3f5fa7be7c4f5c756f3017b3a8c488c3653e9179",
    };
}

TrustSettings TrustSettings::defaults() { return TrustSettings{publishedAppleRootFingerprints()}; }

TrustSettings TrustSettings::current() {
    std::lock_guard lock(settingsMutex);
    if (!stored()) stored() = defaults();
    return *stored();
}

void TrustSettings::setCurrent(TrustSettings settings) {
    std::set<std::string> normalised;
    for (const auto& f : settings.appleRootFingerprints) normalised.insert(lower(f));
    settings.appleRootFingerprints = std::move(normalised);
    std::lock_guard lock(settingsMutex);
    stored() = std::move(settings);
}

bool TrustSettings::isAppleRoot(const std::string& sha256Fingerprint) const {
    return appleRootFingerprints.count(lower(sha256Fingerprint)) != 0;
}

ScopedTrustSettings::ScopedTrustSettings(TrustSettings settings) : previous_(TrustSettings::current()) {
    TrustSettings::setCurrent(std::move(settings));
}

ScopedTrustSettings::~ScopedTrustSettings() { TrustSettings::setCurrent(std::move(previous_)); }

}  // namespace sorvanto::platform::codesign
