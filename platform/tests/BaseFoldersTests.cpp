// The XDG base folders on a Linux-shaped home: the environment counts only for the account's own
// home; the session's runtime and system folders come from its environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/BaseFolders.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;
using testsupport::ScopedEnvironment;

TEST(BaseFolders, TheEnvironmentCountsOnlyForTheAccountsOwnHome) {
    const std::map<std::string, std::string> environment = {
        {"XDG_CONFIG_HOME", "/srv/conf/"}, {"XDG_CACHE_HOME", "relative/cache"}, {"XDG_STATE_HOME", "/srv/state"}};
    // An unset variable is answered with an empty string. XDG_DATA_HOME is missing from the map
    // and takes this path, which is why the expected data folder is the default
    // /home/u/.local/share.
    auto lookup = [&](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    // The two homes differ by a trailing slash and must still count as the same one.
    const auto own = BaseFolders::of("/home/u", "/home/u/", lookup);
    EXPECT_EQ(own, (BaseFolders{"/srv/conf", "/home/u/.local/share", "/srv/state", "/home/u/.cache"}))
        << "absolute values apply, trailing slashes dropped; a relative value is ignored";
    const auto other = BaseFolders::of("/tmp/demo/home", "/home/u", lookup);
    EXPECT_EQ(other, BaseFolders::defaults("/tmp/demo/home"));
}

TEST(BaseFolders, TheSessionsRuntimeAndSystemFoldersComeFromItsEnvironment) {
    FakeLinux linux;
    // The per-user folder, such as /run/user/1000 for uid 1000, which is expected whenever the
    // session's own value does not apply.
    const std::string ownRuntime = "/run/user/" + std::to_string(::getuid());
    {
        // The inner block ends this environment before the next one is set up.
        ScopedEnvironment session(linux.environment());
        EXPECT_EQ(BaseFolders::sessionRuntime(), linux.runtimeDir());
        EXPECT_EQ(BaseFolders::runtimeOf(linux.home()), ownRuntime) << "a home that is not the account's";
        EXPECT_EQ(BaseFolders::systemData(), linux.dataDirs());
        EXPECT_EQ(BaseFolders::of(linux.home()).autostart(), linux.autostartFolder());
    }
    // The list splits at the colons into "relative", "/opt/share/" and an empty part. The relative
    // and empty parts are dropped and the trailing slash goes, which leaves /opt/share alone.
    ScopedEnvironment bare(std::map<std::string, std::optional<std::string>>{
        {"XDG_RUNTIME_DIR", "relative/run"}, {"XDG_DATA_DIRS", "relative:/opt/share/:"}});
    EXPECT_EQ(BaseFolders::sessionRuntime(), ownRuntime);
    EXPECT_EQ(BaseFolders::systemData(), std::vector<std::string>{"/opt/share"});
    // Laid over the one above, which is still in force. With no value at all, the two standard
    // folders of the XDG specification apply.
    ScopedEnvironment empty(std::map<std::string, std::optional<std::string>>{{"XDG_DATA_DIRS", std::nullopt}});
    EXPECT_EQ(BaseFolders::systemData(), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

}  // namespace
}  // namespace sorvanto::platform
