#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sorvanto::platform {

namespace {

// `systemctl is-enabled UNIT` prints one word; no shell is involved.
std::string systemctlState(const std::string& unit) {
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFDs[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        ::execl("/usr/bin/systemctl", "systemctl", "is-enabled", unit.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFDs[1]);
    std::string output;
    if (pid > 0) {
        std::array<char, 256> buffer;
        ssize_t n;
        while ((n = ::read(pipeFDs[0], buffer.data(), buffer.size())) > 0) output.append(buffer.data(), n);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pipeFDs[0]);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

}  // namespace

std::string toRaw(ServiceManager::Status status) {
    switch (status) {
        case ServiceManager::Status::notRegistered:
            return "notRegistered";
        case ServiceManager::Status::enabled:
            return "enabled";
        case ServiceManager::Status::requiresApproval:
            return "requiresApproval";
        case ServiceManager::Status::notFound:
            return "notFound";
    }
    return "notFound";
}

bool systemdRuns() { return ::sd_booted() > 0; }

ServiceManager ServiceManager::systemdUnit(std::string unit,
                                           std::function<void(const std::vector<std::string>&)> runAsAdministrator) {
    ServiceManager manager;
    manager.status = [unit] {
        const std::string state = systemctlState(unit);
        if (state == "enabled" || state == "enabled-runtime" || state == "static") return Status::enabled;
        if (state == "disabled" || state == "masked" || state == "linked") return Status::notRegistered;
        return Status::notFound;
    };
    manager.registerService = [unit, runAsAdministrator] {
        runAsAdministrator({"/usr/bin/systemctl", "enable", "--now", unit});
    };
    manager.unregisterService = [unit, runAsAdministrator] {
        runAsAdministrator({"/usr/bin/systemctl", "disable", "--now", unit});
    };
    // One command, so one password prompt: the unit is stopped and disabled, then enabled and
    // started; the status is the enabling's. The unit name arrives as a positional parameter.
    manager.reregisterService = [unit, runAsAdministrator] {
        runAsAdministrator({"/bin/sh", "-c",
                            "/usr/bin/systemctl disable --now -- \"$1\"\n/usr/bin/systemctl enable --now -- \"$1\"",
                            "--", unit});
    };
    return manager;
}

ServiceManager ServiceManager::fileBacked(std::string stateFile, Status afterRegister) {
    ServiceManager manager;
    manager.status = [stateFile] {
        std::ifstream in(stateFile);
        std::string word;
        in >> word;
        if (word == "enabled") return Status::enabled;
        if (word == "requiresApproval") return Status::requiresApproval;
        return Status::notRegistered;
    };
    manager.registerService = [stateFile, afterRegister] {
        std::ofstream out(stateFile, std::ios::trunc);
        out << toRaw(afterRegister);
        if (!out) throw std::runtime_error("The service could not be registered.");
    };
    manager.unregisterService = [stateFile] {
        std::ofstream out(stateFile, std::ios::trunc);
        if (!out) throw std::runtime_error("The service could not be unregistered.");
    };
    manager.reregisterService = manager.registerService;
    return manager;
}

}  // namespace sorvanto::platform
