#pragma once
// The Wi-Fi device with its current and remembered networks. On this platform the remembered
// networks are the saved Wi-Fi connections of NetworkManager, read and removed with its
// command-line client; without it there is no device and nothing is remembered.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/NetworkManager.h"

namespace sorvanto::WiFiNetworks {

struct Reading {
    std::optional<std::string> device;
    std::optional<std::string> current;
    // The saved networks' names exactly as stored (never trimmed), each once, in the order
    // reported.
    std::vector<std::string> networks;
    // The UUIDs of the saved Wi-Fi connections of each name (several connections may share one).
    std::map<std::string, std::vector<std::string>> connections;

    bool operator==(const Reading&) const = default;
};

struct Runtime {
    std::string client = platform::NetworkManager::client();
    std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)> run =
        CommandRunner::run;
};

// Never fails: a client that is missing, fails, times out or prints nothing gives empty output,
// and then no device, no current network or no networks. The client runs at most three times,
// 10 s each; cancelling the task stops it.
Reading read(const Runtime& runtime = {});

// The command that forgets one saved network, each element one argument: the client,
// "connection", "delete", then "uuid" and the UUID for each of the network's Wi-Fi connections.
// It names connections by UUID, never by name, which other kinds of connection may share. Empty
// when there is no connection to delete.
std::vector<std::string> forgetCommand(const std::vector<std::string>& connections,
                                       const std::string& client = platform::NetworkManager::client());

// One line of the client's terse output split into its fields: ':' separates them, "\:" and
// "\\" stand for ':' and '\' inside a field.
std::vector<std::string> terseFields(const std::string& line);

}  // namespace sorvanto::WiFiNetworks
