// The stand-in application of the cleaning executor's daemon tests. It is installed into the
// test tree and recorded as "Sorvanto", so the test build of the helper daemon serves it. It
// runs one cleaning run over system-helper items through the application's own helper client
// and prints the run's report as one JSON line.
//
//   cleaning_test_client SOCKET SYSTEM_ROOT REQUEST
//
// REQUEST is a JSON object:
//   "items":  [{"id": ..., "paths": [...]}, ...]   removal items handed to the helper
//   "pause":  true                                 print "helper-batch" when the run reaches its
//                                                  helper batch and go on once standard input
//                                                  ends (the item loop has queued every target)
//
// The administrator step is never run: its executor refuses, as a dismissed prompt does, so a
// target the daemon does not take stays where it is. The service manager is never asked to
// register or unregister anything: the reachability repair's requests are only counted.

#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "cleaning/CleanupPerformer.h"
#include "platform/CodeIdentity.h"
#include "platform/SystemPaths.h"
#include "privileged/SystemHelper.h"

using namespace sorvanto;
using nlohmann::json;

namespace {

// Registrations the reachability repair asked for; never passed on to the service manager.
int registrations = 0;
int unregistrations = 0;

SystemHelper::Runtime runtimeFor(const std::string& socket) {
    auto runtime = SystemHelper::Runtime::live();
    runtime.services.status = [] { return platform::ServiceManager::Status::enabled; };
    runtime.services.registerService = [] { ++registrations; };
    runtime.services.unregisterService = [] { ++unregistrations; };
    runtime.socketPath = socket;
    // As root, the daemon is checked by its recorded code identity; as an ordinary user (how
    // the application runs) by what such a user can check: a root peer behind a root-owned
    // socket in a folder only root can change.
    runtime.trustsPeer = [](const SystemHelper::Peer& peer) {
        if (peer.uid != 0) return false;
        if (::geteuid() != 0) return true;
        const auto daemon = platform::CodeIdentity::recorded("SorvantoHelper", CLEANING_TEST_RECORD);
        return daemon && platform::CodeIdentity::matchesProcess(peer.pid, *daemon);
    };
    return runtime;
}

void untilInputEnds() {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string socket = argv[1];
    const platform::SystemPaths system{argv[2]};
    const json request = json::parse(argv[3], nullptr, false);
    if (!request.is_object() || !request.contains("items")) return 2;
    platform::SystemPaths::setCurrent(system);

    std::vector<CleanItem> items;
    for (const auto& entry : request["items"]) {
        CleanItem item;
        item.id = item.name = entry.at("id").get<std::string>();
        item.paths = entry.at("paths").get<std::vector<std::string>>();
        item.action = ItemActions::Remove{DeletionMode::delete_};
        item.tags = {"system-helper"};
        items.push_back(std::move(item));
    }
    const bool pause = request.value("pause", false);

    PerformOptions options;
    options.home = system.root + "/Users/nobody";
    CleanupPreflight::Runtime preflight;
    preflight.reopenApplications = [](const std::vector<CleaningAppsGate::QuitApplication>&) {};
    CleanupPerformer::Collaborators collaborators;
    collaborators.administratorExecutor = [](const PrivilegedRunner::Batch&) {
        return PrivilegedRunner::ScriptResult::cancelledByUser();
    };
    const auto helper = SystemHelper::Client::using_(runtimeFor(socket), SystemHelperPolicy::Roots::under(system));

    json progress = json::array();
    const auto report = CleanupPerformer::perform(
        items, options, {}, preflight, std::nullopt, helper,
        [&](const ProgressUpdate& update) {
            progress.push_back(update.fraction ? json(*update.fraction) : json());
            if (pause && update.fraction == 0.9) {
                say("helper-batch");
                untilInputEnds();
            }
        },
        collaborators);

    json failures = json::array();
    for (const auto& failure : report.failures) failures.push_back({failure.path, failure.reason});
    say(json{{"log", report.log},
             {"failures", failures},
             {"processed", report.processedItemIDs},
             {"freedBytes", report.freedBytes},
             {"cancelled", report.cancelled},
             {"progress", progress},
             {"registrations", registrations},
             {"unregistrations", unregistrations}}
            .dump());
    return 0;
}
