#pragma once
// A fake Mac's home with threat files in Downloads, the threat item the Protection module would
// hand to a quarantine session, and small readers of what the store holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/FileRevision.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

inline std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool present(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

inline void writeBytes(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

class QuarantineTest : public ::testing::Test {
protected:
    FakeMac mac;
    PerformOptions options;

    void SetUp() override { options.home = mac.home(); }

    // A threat item over `paths`, its evidence measured now.
    CleanItem threatItem(const std::vector<std::string>& paths, const std::string& name = "Bad Thing") const {
        CleanItem item;
        item.id = "threat:" + paths.front();
        item.name = name;
        item.paths = paths;
        ThreatFindingEvidence evidence;
        evidence.reason = "Matched a local rule";
        evidence.signatureStatus = "Unsigned";
        for (const auto& path : paths) {
            evidence.files.push_back({path, AppLeftovers::measuredRevision(path, 100000).revision});
        }
        item.threatEvidence = evidence;
        return item;
    }

    // A folder of two files and a link in Downloads, and one loose file.
    std::string threatFolder(const std::string& name = "Bad.app") const {
        const std::string folder = mac.folder(mac.inHome("Downloads/" + name));
        mac.file(folder + "/Contents/MacOS/bad", "#!/bin/sh\necho bad\n", 0755);
        mac.file(folder + "/Contents/Info.plist", "<plist/>");
        mac.symlink("MacOS/bad", folder + "/Contents/launcher");
        return folder;
    }
    std::string threatFile(const std::string& name = "dropper.sh", const std::string& contents = "payload\n") const {
        return mac.file(mac.inHome("Downloads/" + name), contents, 0755);
    }

    // Quarantines every path of the item in one session.
    ThreatQuarantine::Session quarantine(const CleanItem& item,
                                         const ThreatQuarantine::Runtime& runtime = ThreatQuarantine::Runtime::live()) {
        const auto plan = CleanupPreflight::capture(item, options, false);
        auto session = ThreatQuarantine::begin(item, options, runtime);
        for (const auto& path : item.paths) session.move(path, plan, options, std::nullopt, std::nullopt);
        session.finish();
        return session;
    }

    std::string root() const { return ThreatQuarantine::rootPath(mac.home()); }
    std::string folderOf(const std::string& id) const { return root() + "/" + id; }
    ThreatQuarantine::Record journal(const std::string& id) const { return ThreatQuarantine::read(folderOf(id)); }
};

}  // namespace sorvanto::testsupport
