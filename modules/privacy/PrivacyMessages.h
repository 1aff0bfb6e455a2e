/*
 * Builds the translated errors for browser databases that cannot be used; the functions return the
 * error, and the caller throws it.
 */
#pragma once
// The refusal sentences the privacy readers, edit scripts and cleaning share.

#include <string>

#include "model/AppActionError.h"
#include "platform/Localization.h"

namespace sorvanto::PrivacyMessages {

// The text promises that the data was kept, so throw this only before anything has been changed.
inline AppActions::ActionError unsupportedFormat() {
    return AppActions::ActionError::installFailed(
        tr("The browser database format is not supported. Its data was kept."));
}
inline AppActions::ActionError unreadableDatabase() {
    return AppActions::ActionError::installFailed(tr("The browser database could not be read."));
}
inline AppActions::ActionError updateFailed() {
    return AppActions::ActionError::installFailed(tr("The browser database could not be updated."));
}

}  // namespace sorvanto::PrivacyMessages
