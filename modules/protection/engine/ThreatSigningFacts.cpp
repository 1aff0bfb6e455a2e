#include "modules/protection/engine/ThreatSigningFacts.h"

#include "platform/Localization.h"

namespace sorvanto {

std::string ThreatSigningFacts::summary() const {
    if (revoked) return tr("Revoked signing certificate");
    if (notarizationRevoked) return tr("Revoked notarization");
    if (!hasCode) return tr("No code signature");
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

}  // namespace sorvanto
