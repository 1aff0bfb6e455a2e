#pragma once
// The current user's home folder, as the user-domain locations of the system (Application
// Support, ~/Applications) are found from it.

#include <optional>
#include <string>

namespace sorvanto::platform {

// $HOME when it is an absolute path, else the home of the real user id in the user database;
// trailing slashes removed. Nothing when neither gives an absolute folder other than "/".
std::optional<std::string> currentUserHome();

// The home folder the user database gives for the real user id, whatever $HOME says; trailing
// slashes removed. Nothing when it gives no absolute folder other than "/".
std::optional<std::string> accountHome();

}  // namespace sorvanto::platform
