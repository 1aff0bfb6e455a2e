#pragma once
// The error of the application's actions: why an action on an item could not be carried out, or
// that it goes on in another application. Uninstall, reset and update throw it, and so does
// nearly every other action that needs a user-facing failure text (as installFailed, with a
// sentence of its own). Its description is what the user sees for the failed item.

#include <exception>
#include <optional>
#include <string>

namespace sorvanto::AppActions {

class ActionError : public std::exception {
public:
    // In declaration order.
    enum class Kind {
        stillRunning,
        installFailed,
        finishInInstaller,
        finishInUpdateRecovery,
        downloadFailed,
        noAppInArchive,
        signatureMismatch,
        finishInAppStore,
        finishInLoginItemsSettings,
        scanAgainForStartupItems,
    };

    // An application that must be closed first; `appName` as the user knows it.
    static ActionError stillRunning(std::string appName);
    // A complete, already localised sentence, shown unchanged.
    static ActionError installFailed(std::string message);
    // The verified package is open in the installer; `packagePath` is that package.
    static ActionError finishInInstaller(std::string packagePath);
    // The retained previous version is shown in the file manager at `applicationPath`.
    static ActionError finishInUpdateRecovery(std::string applicationPath);
    static ActionError downloadFailed();
    static ActionError noAppInArchive();
    static ActionError signatureMismatch();
    static ActionError finishInAppStore();
    static ActionError finishInLoginItemsSettings();
    static ActionError scanAgainForStartupItems();

    Kind kind() const { return kind_; }

    // The payload of each case that has one; nothing for the other cases.
    std::optional<std::string> appName() const { return payloadIf(Kind::stillRunning); }
    std::optional<std::string> message() const { return payloadIf(Kind::installFailed); }
    std::optional<std::string> packagePath() const { return payloadIf(Kind::finishInInstaller); }
    std::optional<std::string> applicationPath() const { return payloadIf(Kind::finishInUpdateRecovery); }

    // The text the user sees, localised when the error was made (installFailed's message as given).
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ActionError(Kind kind, std::string payload);
    std::optional<std::string> payloadIf(Kind kind) const {
        return kind_ == kind ? std::optional<std::string>(payload_) : std::nullopt;
    }

    Kind kind_;
    std::string payload_;
    std::string description_;
};

}  // namespace sorvanto::AppActions
