// The desktop user's listing of local snapshots: the account's own listing first, the helper
// daemon's (as root) for a tool that refuses the account, and where neither can list them, words
// that say what to change instead of the tool's raw message. The snapshot listing's wire form.

#include <gtest/gtest.h>

#include "privileged/SystemHelper.h"
#include "privileged/SystemHelperSnapshots.h"
#include "privileged/SystemHelperWire.h"
#include "tests/support/SnapshotToolStandIn.h"

namespace sorvanto {
namespace {

using platform::LocalSnapshots::Listing;
using platform::LocalSnapshots::Snapshot;
using platform::LocalSnapshots::Tool;
using Status = platform::ServiceManager::Status;

// snapper's default setup: the account may not list the configuration's snapshots (ALLOW_USERS=""),
// or there is no system bus; root lists all three.
struct Machine {
    std::string ownFailure;  // empty: the account may list
    // Empty means that the helper answers. With a value, the call fails and this is the status
    // reported; it may even be enabled, for a helper that is allowed but silent.
    std::optional<Status> helperDown;
    int helperCalls = 0;

    // The functions hold a pointer to this Machine, so it must outlive the Sources. In return, a
    // test can read helperCalls after the listing.
    SystemHelperSnapshots::Sources sources() {
        SystemHelperSnapshots::Sources s;
        s.installed = [] { return std::vector<Tool>{Tool::snapper}; };
        s.own = [this](const std::vector<Tool>&) {
            if (ownFailure.empty()) return three();
            // The failure line starts with the tool's name and a colon, the form in which a
            // listing reports what the tool said. The code under test has to recognise the refusal
            // from this text.
            return Listing{{Tool::snapper}, {}, {"snapper: " + ownFailure}, {Tool::snapper}};
        };
        s.helper = [this] {
            // Counted before the throw, so that a failed attempt counts as well: the cases with a
            // helper that is down still expect 1.
            ++helperCalls;
            if (helperDown) throw SystemHelper::Failure::unavailable();
            return three();
        };
        s.helperStatus = [this] { return helperDown.value_or(Status::enabled); };
        return s;
    }
    static Listing three() {
        test::SnapshotToolStandIn standIn;
        standIn.snapper["test"] = {{1, "2026-12-18 09:54:20", "snap 1", std::nullopt},
                                   {2, "2026-12-18 09:54:20", "snap 2", std::nullopt},
                                   {3, "2026-12-18 09:54:20", "snap 3", std::nullopt}};
        return platform::LocalSnapshots::list({Tool::snapper}, standIn.runner(), true);
    }
};

TEST(LocalSnapshotsForTheDesktopUser, TheHelperListsWhatSnapperRefusesTheAccount) {
    struct Case {
        const char* name;
        std::string ownFailure;
        std::optional<Status> helperDown;
        std::size_t snapshots;
        int helperCalls;
        std::string failure;  // the one line, empty: none
    };
    // The expected sentences have two halves: this one or the next says why the account's own
    // listing failed, and the rest of the line depends on the helper's status.
    const std::string notAllowed =
        "snapper lists snapshots only for the accounts its ALLOW_USERS setting names (in /etc/snapper/configs), and "
        "yours is not one of them. ";
    const std::string noBus =
        "snapper lists snapshots for your account through its service on the system bus, which could not be "
        "reached. ";
    // The helper is asked only after the account's own listing has failed, and then once. If it
    // fails too, notFound reads as not installed, notRegistered and requiresApproval as not
    // allowed, and enabled as not answering. ALLOW_USERS is suggested only where snapper refused
    // the account, as it would not help against a missing bus.
    const Case cases[] = {
        {"allowed: the account's own listing", "", std::nullopt, 3, 0, ""},
        {"default setup: the helper lists", "No permissions.", std::nullopt, 3, 1, ""},
        {"no system bus: the helper lists", "Failure (dbus fatal exception).", std::nullopt, 3, 1, ""},
        {"default setup, helper not installed", "No permissions.", Status::notFound, 0, 1,
         notAllowed + "Sorvanto's helper, which lists them for you, is not installed. Install Sorvanto with its "
                      "helper, or add your account to ALLOW_USERS, then scan again."},
        {"default setup, helper not allowed", "No permissions.", Status::notRegistered, 0, 1,
         notAllowed + "Sorvanto's helper, which lists them for you, isn't allowed. Allow it in Settings \u2192 "
                      "General, or add your account to ALLOW_USERS, then scan again."},
        {"no system bus, helper not allowed", "Failure (dbus fatal exception).", Status::requiresApproval, 0, 1,
         noBus + "Sorvanto's helper, which lists them for you, isn't allowed. Allow it in Settings \u2192 General, "
                 "then scan again."},
        {"helper allowed but silent", "Failure (org.freedesktop.DBus.Error.ServiceUnknown).", Status::enabled, 0, 1,
         noBus + "Sorvanto's helper, which lists them for you, didn't answer. Scan again in a moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Machine for each case, so helperCalls starts at 0.
        Machine machine{c.ownFailure, c.helperDown};
        const auto listing = SystemHelperSnapshots::list(machine.sources());
        EXPECT_EQ(listing.snapshots.size(), c.snapshots);
        EXPECT_EQ(machine.helperCalls, c.helperCalls);
        // At most one line may appear: when the helper succeeds, the refusal of the account's own
        // listing is dropped entirely.
        EXPECT_EQ(listing.failures, c.failure.empty() ? std::vector<std::string>{} : std::vector{c.failure});
        // The tool's raw bus errors must not reach the user in any case.
        for (const auto& line : listing.failures) EXPECT_EQ(line.find("dbus"), std::string::npos) << line;
    }
}

TEST(LocalSnapshotsForTheDesktopUser, RootListsItselfAndARootFailureKeepsTheToolsWordsAfterOurs) {
    Machine machine{"No permissions.", std::nullopt};
    auto sources = machine.sources();
    // As root there is nobody with more rights to ask, so the helper is left alone and the tool's
    // own line is passed on unchanged.
    sources.asRoot = true;
    EXPECT_EQ(SystemHelperSnapshots::list(sources).failures, std::vector<std::string>{"snapper: No permissions."});
    EXPECT_EQ(machine.helperCalls, 0);

    sources.asRoot = false;
    // This helper does answer, but with a failure line from the tool, unlike the helper that
    // throws. The "snapper: " prefix is replaced by a sentence naming the helper, and the tool's
    // words follow it.
    sources.helper = [] { return Listing{{}, {}, {"snapper: Unknown config."}, {Tool::snapper}}; };
    EXPECT_EQ(SystemHelperSnapshots::list(sources).failures,
              std::vector<std::string>{"snapper could not list them for Sorvanto's helper: Unknown config."});
}

TEST(SnapshotListingWire, RoundTripsAndKeepsOnlyTheStrictFormWithinOnePacket) {
    SystemHelperWire::SnapshotsReply reply;
    reply.snapshots = Machine::three().snapshots;
    // Gives one entry a size, so that the round trip has to carry a set value too.
    reply.snapshots[1].size = 4096;
    reply.failedTools = {Tool::timeshift};
    reply.failures = {"Timeshift: E: Failed to mount"};
    EXPECT_EQ(SystemHelperWire::decodeRequest(SystemHelperWire::encode(SystemHelperWire::SnapshotsRequest{})),
              SystemHelperWire::Request(SystemHelperWire::SnapshotsRequest{}));
    // A field that the call does not have makes the whole request invalid; it is not ignored.
    EXPECT_EQ(SystemHelperWire::decodeRequest(R"({"call":"snapshots","path":"/"})"), std::nullopt);
    EXPECT_EQ(SystemHelperWire::decodeSnapshotsReply(SystemHelperWire::encode(reply)), reply);

    // A name that could reach a root command in another form never comes back.
    const auto hostile = SystemHelperWire::decodeSnapshotsReply(
        R"({"snapshots":[{"tool":"snapper","config":"--no-dbus","id":"1","date":null,"size":null,"description":""},)"
        R"({"tool":"snapper","config":"root","id":"0","date":1e300,"size":-5,"description":""},)"
        R"({"tool":"snapper","config":"root","id":"7","date":1e300,"size":-5,"description":""}],"failures":[]})");
    ASSERT_TRUE(hostile);
    // Of the three entries only the last survives. The first has a configuration name that a
    // command would read as an option, and the second has the id 0. The third is kept, but its
    // date of 1e300 and its size of -5 are out of range and come back empty.
    ASSERT_EQ(hostile->snapshots.size(), 1u);
    EXPECT_EQ(hostile->snapshots[0].id, "7");
    EXPECT_EQ(hostile->snapshots[0].date, std::nullopt);
    EXPECT_EQ(hostile->snapshots[0].size, std::nullopt);
    // Here the entry holds nothing but a tool, zfs, and the whole reply is refused, whereas the
    // bad entries above were dropped one by one.
    EXPECT_EQ(SystemHelperWire::decodeSnapshotsReply(R"({"snapshots":[{"tool":"zfs"}],"failures":[]})"), std::nullopt);

    // Thousands of snapshots with long descriptions: one packet, the rest said to be left out.
    SystemHelperWire::SnapshotsReply many;
    // The descriptions alone come to 600,000 bytes, more than one packet takes, so the encoder has
    // to leave entries out.
    for (int i = 1; i <= 3000; ++i)
        many.snapshots.push_back({Tool::snapper, "root", std::to_string(i), std::nullopt, 1, std::string(200, 'd')});
    const auto packet = SystemHelperWire::encode(many);
    ASSERT_LE(packet.size(), SystemHelperWire::kMaxPacket);
    const auto decoded = SystemHelperWire::decodeSnapshotsReply(packet);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->failures.size(), 1u);
    // A lower bound, so that an encoder which keeps to the limit by dropping nearly everything
    // does not pass.
    EXPECT_GT(decoded->snapshots.size(), 500u);
    // The number left out must match what arrived: if 1,000 snapshots came through, the line has
    // to say 2000. The user can then tell that the listing is incomplete.
    EXPECT_EQ(decoded->failures[0],
              std::to_string(3000 - decoded->snapshots.size()) + " more snapshots could not be listed at once.");
}

}  // namespace
}  // namespace sorvanto
