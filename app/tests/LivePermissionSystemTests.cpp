// The live permission system's helper switch: before anything asks for a password it names the
// first piece the helper needs that this computer lacks, in the order the helper needs them.

#include <array>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/LivePermissionSystem.h"

namespace sorvanto {
namespace {

using LivePermissionSystem::HelperBlocker;
using LivePermissionSystem::HelperProbes;

// Probes that answer as the flags say, and count how often each piece was asked about.
struct Pieces {
    bool systemd = true, installed = true, bus = true, authority = true, prompt = true;
    int asked = 0;

    HelperProbes probes() {
        const auto answer = [this](bool Pieces::*flag) {
            return [this, flag] {
                ++asked;
                return this->*flag;
            };
        };
        return HelperProbes{
            .systemdRuns = answer(&Pieces::systemd),
            .helperInstalled = answer(&Pieces::installed),
            .systemBus = answer(&Pieces::bus),
            .authorityRuns = answer(&Pieces::authority),
            .promptTool = answer(&Pieces::prompt),
        };
    }
};

TEST(HelperPrerequisitesTest, TheFirstMissingPieceIsNamed) {
    struct Case {
        const char* name;
        Pieces pieces;
        std::optional<HelperBlocker> blocker;
        const char* says;
    };
    Pieces none{.systemd = false, .installed = false, .bus = false, .authority = false, .prompt = false};
    Pieces onlySystemd = none;
    onlySystemd.systemd = true;
    Pieces noAgentPieces{};
    Pieces noBus{};
    noBus.bus = false;
    noBus.authority = false;
    Pieces noAuthority{};
    noAuthority.authority = false;
    noAuthority.prompt = false;
    Pieces noPrompt{};
    noPrompt.prompt = false;
    const Case cases[] = {
        // No systemd: that is what is said, not the missing password prompt behind it.
        {"nothing at all", none, HelperBlocker::noSystemd, "does not run systemd"},
        {"systemd without the helper's unit", onlySystemd, HelperBlocker::helperNotInstalled, "not installed"},
        {"no system bus", noBus, HelperBlocker::noSystemBus, "message bus is not running"},
        {"no authorization service", noAuthority, HelperBlocker::noAuthority, "(polkit) is not running"},
        {"no prompt tool", noPrompt, HelperBlocker::noPromptTool, "pkexec"},
        {"every piece there", noAgentPieces, std::nullopt, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const auto missing = LivePermissionSystem::firstMissing(c.pieces.probes());
        EXPECT_EQ(missing, c.blocker);
        if (missing) {
            EXPECT_NE(LivePermissionSystem::blockerText(*missing).find(c.says), std::string::npos)
                << LivePermissionSystem::blockerText(*missing);
        }
    }
}

// The switch in the centre's live system throws the first missing piece's sentence (which the
// window shows) and starts nothing; removing a helper that cannot be registered here does
// nothing and says nothing.
TEST(HelperPrerequisitesTest, TheSwitchSaysWhatIsMissingBeforeAskingForAPassword) {
    Pieces pieces;
    pieces.systemd = false;
    pieces.authority = false;
    const auto system = LivePermissionSystem::system(pieces.probes());
    try {
        system.setSystemHelper(true);
        ADD_FAILURE() << "allowed without systemd";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), LivePermissionSystem::blockerText(HelperBlocker::noSystemd));
        EXPECT_EQ(std::string(error.what()).find("authentication agent"), std::string::npos);
    }
    EXPECT_EQ(pieces.asked, 1) << "the pieces after the first missing one are not asked about";
    EXPECT_NO_THROW(system.setSystemHelper(false));

    Pieces noAuthority;
    noAuthority.authority = false;
    const auto withSystemd = LivePermissionSystem::system(noAuthority.probes());
    for (const bool on : {true, false}) {
        try {
            withSystemd.setSystemHelper(on);
            ADD_FAILURE() << "switched without the authorization service";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), LivePermissionSystem::blockerText(HelperBlocker::noAuthority));
        }
    }
}

}  // namespace
}  // namespace sorvanto
