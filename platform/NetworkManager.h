#pragma once
// The system's network manager (NetworkManager), whose command-line client lists and removes the
// saved connections.

#include <string>

namespace sorvanto::platform::NetworkManager {

// The client's fixed path; it may be missing, and then there are no saved connections to read.
const std::string& client();

}  // namespace sorvanto::platform::NetworkManager
