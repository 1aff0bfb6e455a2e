/*
 * Decides which language the intro counts as shown in and how far its entrance spring has moved.
 * The system's language tags from userLanguages and the list from availableLocalizations are the
 * inputs preferredLocalization is made for, and signatureSaysBy tests its answer. The entrance
 * functions put the screen's delay, response and damping into the general spring formula. Nothing
 * is stored, so each call depends on its arguments and the constants, apart from the system's
 * language list.
 */
#include "ui/flow/IntroView.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvanto::IntroView {

namespace {
std::string languageOf(const std::string& tag) {
    // Both separators count, so "pt-BR" and "pt_BR" give "pt"; a tag without one is returned
    // whole.
    const auto end = tag.find_first_of("-_");
    return end == std::string::npos ? tag : tag.substr(0, end);
}
}  // namespace

std::string accessoryName(IntroAccessory accessory) {
    switch (accessory) {
        case IntroAccessory::none:
            return "none";
        case IntroAccessory::configureScan:
            return "configureScan";
        case IntroAccessory::folderPicker:
            return "folderPicker";
        case IntroAccessory::diskPicker:
            return "diskPicker";
    }
    return "none";
}

std::string preferredLocalization(const std::vector<std::string>& available,
                                  const std::vector<std::string>& userLanguages, const std::string& development) {
    for (const auto& wanted : userLanguages) {
        const std::string language = languageOf(wanted);
        for (const auto& have : available) {
            // The application's own tag is returned, not the user's: "en-GB" against an available
            // "en" gives "en".
            if (languageOf(have) == language) return have;
        }
    }
    return development;
}

std::vector<std::string> availableLocalizations() {
    // The interface texts are written in English; no other language ships yet.
    return {kDevelopmentLanguage};
}

bool signatureSaysBy(const std::string& preferredLocalization) { return preferredLocalization == "en"; }

double springProgress(double seconds, double response, double dampingFraction) {
    // Written as a negated comparison so that NaN also ends here.
    if (!(seconds > 0)) return 0;
    if (!(response > 0)) return 1;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::max(0.0, dampingFraction);
    if (zeta < 1) {
        // Dividing by omegaD below needs zeta under 1, since at exactly 1 it would be 0.
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * seconds) *
                       (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
    }
    // Critically damped (and anything stiffer is treated the same way).
    return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
}

double entranceProgress(double secondsSinceShown) {
    return springProgress(secondsSinceShown - kEntranceDelay, kSpringResponse, kSpringDamping);
}

double entranceDuration() {
    // The swing's amplitude is e^(-zeta omega t) / sqrt(1 - zeta^2); it falls below a thousandth
    // after ln(1000 / sqrt(1 - zeta^2)) / (zeta omega) seconds.
    const double omega = 2 * std::numbers::pi / kSpringResponse;
    const double amplitude = 1 / std::sqrt(1 - kSpringDamping * kSpringDamping);
    // With response 0.55 and damping 0.82 this comes to about 0.05 + 0.80 = 0.85 seconds.
    return kEntranceDelay + std::log(1000.0 * amplitude) / (kSpringDamping * omega);
}

std::vector<std::string> userLanguages() {
    std::vector<std::string> out;
    for (const auto& tag : QLocale::system().uiLanguages()) out.push_back(tag.toStdString());
    return out;
}

}  // namespace sorvanto::IntroView
