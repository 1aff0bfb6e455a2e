#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LoginItemService.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto::platform;
using Status = ServiceManager::Status;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

LoginItemService::Entry entry(std::string executable = "/usr/lib/sorvanto/Sorvanto.app/Contents/MacOS/Sorvanto") {
    return {.fileName = "com.quendrel.Sorvanto.desktop", .name = "Sorvanto", .executable = std::move(executable)};
}

TEST(LoginItemServiceTest, AutostartFolderFromTheConfigurationHomeOrTheHomeFolder) {
    struct Case {
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"/home/a/cfg/", "/home/a", "/home/a/cfg/autostart"},
        {"relative/cfg", "/home/a", "/home/a/.config/autostart"},
        {std::string(), "/home/a/", "/home/a/.config/autostart"},
        {std::nullopt, "/home/a", "/home/a/.config/autostart"},
        {std::nullopt, "/", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoginItemService::autostartDirectory(c.configHome, c.home), c.expected)
            << c.configHome.value_or("(none)") << " " << c.home.value_or("(none)");
    }
}

TEST(LoginItemServiceTest, ExecArgumentsAreQuotedSoThatNoPathBecomesAnotherCommand) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/usr/lib/sorvanto/Sorvanto.app/Contents/MacOS/Sorvanto",
         "\"/usr/lib/sorvanto/Sorvanto.app/Contents/MacOS/Sorvanto\""},
        {"/home/a b/Sorvanto", "\"/home/a b/Sorvanto\""},
        {"/x/$(rm -rf ~)/`id`", "\"/x/\\\\$(rm -rf ~)/\\\\`id\\\\`\""},
        {"/x/\"quoted\"", "\"/x/\\\\\"quoted\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%/%f", "\"/x/100%%/%%f\""},
        {"/x/line\nbreak", "\"/x/line\\nbreak\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(LoginItemService::quoteExecArgument(argument), quoted) << argument;
    }
}

TEST(LoginItemServiceTest, TheEntryStartsTheExecutableWithoutATerminal) {
    const std::string text = LoginItemService::desktopEntry(entry("/home/a b/Sorvanto.app/Contents/MacOS/Sorvanto"));
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Sorvanto\n"
              "Exec=\"/home/a b/Sorvanto.app/Contents/MacOS/Sorvanto\"\n"
              "Terminal=false\n"
              "NoDisplay=true\n");
}

TEST(LoginItemServiceTest, RegisteringAndUnregisteringMoveThroughTheStates) {
    sorvanto::testsupport::TemporaryFolder folder("login-item");
    const std::string directory = folder / "config/autostart";
    const auto service = LoginItemService::service(entry(), directory);

    EXPECT_EQ(service.status(), Status::notRegistered);
    service.registerService();
    EXPECT_EQ(service.status(), Status::enabled);
    const std::string path = directory + "/com.quendrel.Sorvanto.desktop";
    EXPECT_EQ(readFile(path), LoginItemService::desktopEntry(entry()));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    service.unregisterService();
    EXPECT_EQ(service.status(), Status::notRegistered);
    EXPECT_NO_THROW(service.unregisterService()) << "removing an absent entry is not an error";
}

TEST(LoginItemServiceTest, AnEntryTheDesktopWasToldToSkipWaitsForTheUser) {
    sorvanto::testsupport::TemporaryFolder folder("login-item");
    const std::string path = folder / "entry.desktop";
    const std::vector<std::pair<std::string, Status>> cases{
        {"[Desktop Entry]\nType=Application\nHidden=true\n", Status::requiresApproval},
        {"[Desktop Entry]\nHidden = true\n", Status::requiresApproval},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", Status::requiresApproval},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", Status::enabled},
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", Status::enabled},
        {"", Status::enabled},
    };
    for (const auto& [text, expected] : cases) {
        writeFile(path, text);
        EXPECT_EQ(LoginItemService::status(path), expected) << text;
    }
}

TEST(LoginItemServiceTest, WithoutAFolderTheServiceCannotBeFound) {
    const auto service = LoginItemService::service(entry(), std::nullopt);
    EXPECT_EQ(service.status(), Status::notFound);
    EXPECT_THROW(service.registerService(), std::runtime_error);
}

}  // namespace
