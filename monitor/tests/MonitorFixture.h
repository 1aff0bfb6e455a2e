/*
 * Writes text files where readers given `roots` will look for the kernel's. A test builds the
 * tree, passes `roots` to a reader, and may rewrite or remove files between two readings. Paths
 * given to the helpers are relative to the temporary folder, such as "proc/stat".
 */
#pragma once
// A fixture /proc and /sys tree for the monitor's readers.

#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/SystemReadings.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::monitor::fixture {

class SystemTree {
public:
    // The roots are set in the body because `roots` is declared before `folder_`; an initialiser
    // would use the folder before it exists.
    SystemTree() : folder_("monitor") {
        roots.proc = folder_ / "proc";
        roots.sys = folder_ / "sys";
        std::filesystem::create_directories(roots.proc);
        std::filesystem::create_directories(roots.sys + "/class/net");
    }

    void write(const std::string& path, const std::string& text) const {
        const std::filesystem::path full = folder_ / path;
        std::filesystem::create_directories(full.parent_path());
        // The temporary stream closes at the end of the statement, so a reader called next sees
        // the whole text.
        std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
    }
    void folder(const std::string& path) const { std::filesystem::create_directories(folder_ / path); }
    void remove(const std::string& path) const { std::filesystem::remove_all(folder_ / path); }

    // An interface with its counters; `hardware` gives it a device link as real ones have.
    void interface(const std::string& name, std::uint64_t rx, std::uint64_t tx, bool hardware = true,
                   const std::string& type = "1") const {
        const std::string base = "sys/class/net/" + name + "/";
        write(base + "statistics/rx_bytes", std::to_string(rx) + "\n");
        write(base + "statistics/tx_bytes", std::to_string(tx) + "\n");
        write(base + "type", type + "\n");
        // Writes "up" each time, so a test that wants another state must overwrite it afterwards.
        write(base + "operstate", "up\n");
        if (hardware) folder(base + "device");
    }

    void stat(const std::string& cpuLine, long long btime = 1'700'000'000) const {
        write("proc/stat", cpuLine + "\ncpu0 1 2 3 4\nintr 1 2\nbtime " + std::to_string(btime) + "\nprocesses 9\n");
    }

    const std::string& path() const { return folder_.path(); }
    SystemRoots roots;

private:
    testsupport::TemporaryFolder folder_;
};

}  // namespace sorvanto::monitor::fixture
