#pragma once
// The error of the startup recovery actions that hands the rest of the step to the user: the
// saved recovery files (journal and backups) are shown in the file manager for review. A cleaning
// run records the item as deferred to recovery rather than as failed. Its text is what the user
// sees where the error is shown on its own.

#include <stdexcept>
#include <string>

namespace sorvanto::StartupRecoveryActions {

class ActionError : public std::runtime_error {
public:
    enum class Kind { reviewInFinder };

    // The recovery files are open in the file manager; `text` says so to the user.
    static ActionError reviewInFinder(const std::string& text) { return ActionError(Kind::reviewInFinder, text); }

    Kind kind() const { return kind_; }

private:
    ActionError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace sorvanto::StartupRecoveryActions
