#include "tests/support/PackageKitStandIn.h"

#include <fstream>
#include <stdexcept>

namespace sorvanto::testsupport {

std::string PackageKitStandIn::program() { return SORVANTO_PACKAGEKIT_STAND_IN; }

PackageKitStandIn::PackageKitStandIn(const nlohmann::json& state) {
    setState(state);
    service_.emplace(std::vector<std::string>{program(), bus_.address(), folder_ / "state.json"});
    if (service_->readLine() != "ready") throw std::runtime_error("the package service stand-in did not start");
}

PackageKitStandIn::~PackageKitStandIn() { stop(); }

nlohmann::json PackageKitStandIn::state() const {
    std::ifstream in(folder_ / "state.json");
    return nlohmann::json::parse(in);
}

void PackageKitStandIn::setState(const nlohmann::json& state) {
    const std::string temporary = folder_ / "state.json.new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.dump(2);
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    // Renaming within one folder replaces the file in one step, so a reader never sees
    // half-written state.
    if (std::rename(temporary.c_str(), (folder_ / "state.json").c_str()) != 0) {
        throw std::runtime_error("cannot replace the stand-in's state");
    }
}

void PackageKitStandIn::stop() { service_.reset(); }

}  // namespace sorvanto::testsupport
