#include "model/AppActionError.h"

#include <fmt/format.h>

#include <utility>

#include "platform/Localization.h"

namespace sorvanto::AppActions {

namespace {

// A localised text with one place for the payload. A translation that breaks the place still
// shows the English text rather than failing the error itself.
std::string withPayload(const char* source, const std::string& payload) {
    try {
        return fmt::format(fmt::runtime(tr(source)), payload);
    } catch (const fmt::format_error&) {
        return fmt::format(fmt::runtime(source), payload);
    }
}

std::string describe(ActionError::Kind kind, const std::string& payload) {
    using Kind = ActionError::Kind;
    switch (kind) {
        case Kind::stillRunning:
            return withPayload("{} is still running.", payload);
        case Kind::installFailed:
            return payload;
        case Kind::finishInInstaller:
            return withPayload(
                "The verified package is open in Installer. Finish updating there, then scan again. Package: {}",
                payload);
        case Kind::finishInUpdateRecovery:
            return withPayload(
                "The file manager shows the retained previous application at {}. Review or restore it there, then scan "
                "again.",
                payload);
        case Kind::downloadFailed:
            return tr("The update could not be downloaded.");
        case Kind::noAppInArchive:
            return tr("The download doesn't contain an app.");
        case Kind::signatureMismatch:
            return tr("The update isn't signed by the same developer, so it was not installed.");
        case Kind::finishInAppStore:
            return tr("The App Store is open. Finish updating there, then scan again.");
        case Kind::finishInLoginItemsSettings:
            return tr("Login Items settings are open. Finish changing the registration there, then scan again.");
        case Kind::scanAgainForStartupItems:
            return tr("Startup registrations were read. Scan again to review their current status.");
    }
    return payload;
}

}  // namespace

ActionError::ActionError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

ActionError ActionError::stillRunning(std::string appName) {
    return ActionError(Kind::stillRunning, std::move(appName));
}
ActionError ActionError::installFailed(std::string message) {
    return ActionError(Kind::installFailed, std::move(message));
}
ActionError ActionError::finishInInstaller(std::string packagePath) {
    return ActionError(Kind::finishInInstaller, std::move(packagePath));
}
ActionError ActionError::finishInUpdateRecovery(std::string applicationPath) {
    return ActionError(Kind::finishInUpdateRecovery, std::move(applicationPath));
}
ActionError ActionError::downloadFailed() { return ActionError(Kind::downloadFailed, {}); }
ActionError ActionError::noAppInArchive() { return ActionError(Kind::noAppInArchive, {}); }
ActionError ActionError::signatureMismatch() { return ActionError(Kind::signatureMismatch, {}); }
ActionError ActionError::finishInAppStore() { return ActionError(Kind::finishInAppStore, {}); }
ActionError ActionError::finishInLoginItemsSettings() { return ActionError(Kind::finishInLoginItemsSettings, {}); }
ActionError ActionError::scanAgainForStartupItems() { return ActionError(Kind::scanAgainForStartupItems, {}); }

}  // namespace sorvanto::AppActions
