/*
 * Keeps the path of nmcli in one string that lives until exit.
 */
#include "platform/NetworkManager.h"

namespace sorvanto::platform::NetworkManager {

const std::string& client() {
    static const std::string path = "/usr/bin/nmcli";
    return path;
}

}  // namespace sorvanto::platform::NetworkManager
