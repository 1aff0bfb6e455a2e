/*
 * Turns signing and package facts into localised wording for display. Both functions only read the
 * struct's fields, and the order of their tests decides which fact is named when several hold.
 * Revocation comes before everything else in the summary, even before a signature or package that
 * checks out.
 */
#include "modules/protection/engine/ThreatSigningFacts.h"

#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto {

std::string ThreatSigningFacts::summary() const {
    if (revoked) return tr("Revoked signing certificate");
    if (notarizationRevoked) return tr("Revoked notarization");
    // Needs a package name to show. Without code, a verified check that has no name goes on to the
    // switch below and ends as "No code signature".
    if (packageCheck == PackageCheck::verified && package) return localizedText("From package %@", {*package});
    if (!hasCode) {
        switch (packageCheck) {
            case PackageCheck::notListed:
                return tr("Not from an installed package");
            case PackageCheck::unverified:
                return localizedText("Package %@ lists it, but records no digest that matches it",
                                     {package.value_or("")});
            case PackageCheck::notMade:
            case PackageCheck::verified:
                break;
        }
        return tr("No code signature");
    }
    // Tested before validity, so an ad hoc signature that passes the validity check is still not
    // called valid.
    if (isAdhoc || !isSigned) return tr("Ad-hoc signature only");
    if (isValid && isApple) return tr("Signed by the system's maker");
    if (isValid) {
        std::string text = tr("Valid code signature");
        if (teamID) text += " \u00B7 " + *teamID;
        if (notarized == true) text += " \u00B7 " + tr("Notarized");
        return text;
    }
    return tr("Invalid code signature");
}

std::string ThreatSigningFacts::unsignedProgram() const {
    if (!hasCode && packageCheck == PackageCheck::notListed) return tr("Program from no installed package");
    if (!hasCode && packageCheck == PackageCheck::unverified) {
        return localizedText("Program not verified by package %@", {package.value_or("")});
    }
    return tr("Unsigned program");
}

}  // namespace sorvanto
