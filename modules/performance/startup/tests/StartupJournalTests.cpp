// The recovery journal: its private folder and file, its format, and one operation per record.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/performance/startup/StartupRecoveryStore.h"
#include "platform/Uuid.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace startup_journal_tests {

using State = StartupRecoveryStore::State;
using testsupport::FakeMac;

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

StartupRecoveryStore::Record launchRecord(const std::string& canonical, const std::string& label = "com.example.job") {
    StartupRecoveryStore::Record record;
    record.id = platform::Uuid::make();
    record.name = label;
    record.created = std::chrono::system_clock::now();
    record.launch = StartupRecoveryStore::LaunchRecord{
        canonical, canonical, label, "/opt/tool", "system", std::string(64, 'a'), true, std::nullopt};
    return record;
}

bool refusedAsChanged(const std::function<void()>& body) {
    try {
        body();
    } catch (const AppActions::ActionError& error) {
        return error.message() == StartupRecoveryStore::changedText();
    }
    return false;
}

class StartupJournal : public ::testing::Test {
protected:
    FakeMac mac;
    std::string root = SafetyGuard::resolveFully(mac.home()) + "/.local/share/sorvanto/StartupRecovery";
    StartupRecoveryStore store{root};
    std::string journal = root + "/journal.json";

    void writeJournal(const std::string& text) {
        std::filesystem::create_directories(root);
        ::chmod(root.c_str(), 0700);
        std::ofstream(journal) << text;
        ::chmod(journal.c_str(), 0600);
    }
};

TEST_F(StartupJournal, NothingIsCreatedUntilTheFirstOperationWhichMakesPrivateFiles) {
    EXPECT_TRUE(store.records().empty());
    EXPECT_FALSE(std::filesystem::exists(root));
    const auto record = store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(journal), 0600u);
    EXPECT_EQ(record.state, State::disablePending);
    // Optional keys are left out when absent.
    std::ifstream input(journal);
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("programDigest"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST_F(StartupJournal, FoldersAndFilesThatAreNotTheUsersPrivateOnesAreRefused) {
    store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    const std::vector<std::pair<std::string, std::function<void()>>> spoilers = {
        {"open folder", [&] { ::chmod(root.c_str(), 0755); }},
        {"group-writable journal", [&] { ::chmod(journal.c_str(), 0664); }},
        {"other-writable journal", [&] { ::chmod(journal.c_str(), 0646); }},
    };
    for (const auto& [name, spoil] : spoilers) {
        spoil();
        EXPECT_TRUE(refusedAsChanged([&] { store.records(); })) << name;
        ::chmod(root.c_str(), 0700);
        ::chmod(journal.c_str(), 0600);
    }
    ::chmod(journal.c_str(), 0644);
    EXPECT_EQ(store.records().size(), 1u) << "a journal others can only read is fine";
    // A journal that is a link, for reading and writing.
    std::filesystem::rename(journal, root + "/real.json");
    std::filesystem::create_symlink(root + "/real.json", journal);
    EXPECT_TRUE(refusedAsChanged([&] { store.records(); }));
    EXPECT_TRUE(refusedAsChanged([&] { store.beginDisable(launchRecord("/Library/LaunchDaemons/b.plist")); }));
}

// A pipe or a huge file in the journal's place (put there by another process of the user) is
// refused as a change, never waited on or read whole. The read runs beside a bound of its own: a
// reader that waits on the pipe is released by opening its writer end, and the case fails.
TEST_F(StartupJournal, APipeOrAHugeFileInTheJournalsPlaceIsRefusedWithoutWaiting) {
    store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    const std::vector<std::pair<std::string, std::function<void()>>> places = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
        {"huge sparse file",
         [&] {
             std::ofstream(journal) << "{";
             ::chmod(journal.c_str(), 0600);
             std::filesystem::resize_file(journal, std::uintmax_t(256) << 20);
         }},
    };
    for (const auto& [name, make] : places) {
        std::filesystem::remove(journal);
        make();
        auto refused = std::async(std::launch::async, [&] { return refusedAsChanged([&] { store.records(); }); });
        if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << name << ": the journal's reader waited";
            const int writer = ::open(journal.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(refused.get()) << name;
    }
}

TEST_F(StartupJournal, ARecoveryFolderReachedThroughALinkIsRefusedButALinkedHomeIsFine) {
    const std::string elsewhere = mac.folder(mac.system("/elsewhere"), 0700);
    std::filesystem::create_directories(std::filesystem::path(root).parent_path());
    std::filesystem::create_directory_symlink(elsewhere, root);
    EXPECT_TRUE(refusedAsChanged([&] { store.records(); }));
    // Two spellings of one home get one store.
    const std::string link = mac.symlink(mac.home(), mac.system("/home-link"));
    EXPECT_EQ(StartupRecoveryStore::forHome(link), StartupRecoveryStore::forHome(mac.home()));
}

TEST_F(StartupJournal, ContentThatBreaksTheRulesIsRefused) {
    const std::string id = platform::Uuid::make();
    const std::string launch =
        R"("launch":{"path":"/a.plist","canonicalPath":"/a.plist","label":"l","programPath":"/p","domain":"system","digest":"d","administrator":true})";
    const std::string legacy = R"("legacy":{"name":"n","path":"/p","canonicalPath":"/p","hidden":false})";
    auto record = [&](const std::string& recordID, const std::string& parts) {
        return R"({"id":")" + recordID + R"(","name":"n","created":1,"state":"disabled")" + parts + "}";
    };
    for (const auto& text : std::vector<std::string>{
             R"({"version":2,"records":[]})",
             std::string(R"({"version":1,"records":[)") + record(id, "," + launch) + "," + record(id, "," + launch) +
                 "]}",
             std::string(R"({"version":1,"records":[)") + record(id, "," + launch + "," + legacy) + "]}",
             std::string(R"({"version":1,"records":[)") + record(id, "") + "]}"}) {
        writeJournal(text);
        EXPECT_TRUE(refusedAsChanged([&] { store.records(); })) << text;
    }
    writeJournal(std::string(R"({"version":1,"records":[{"id":")") + id +
                 R"(","name":"n","created":1,"state":"sleeping",)" + launch + "}]}");
    EXPECT_ANY_THROW(store.records()) << "an unknown state cannot be decoded";
    writeJournal(std::string(R"({"version":1,"records":[)") + record(id, "," + launch) + "]}");
    ASSERT_EQ(store.records().size(), 1u);
    EXPECT_FALSE(store.records()[0].launch->programDigest);
}

// Any process of the user can write the journal. One larger than any this store writes, holding
// more items than its largest journal, or not JSON at all is refused as a change for the user to
// review, without a tree tens of times its size being built; a heavy user's journal reads.
TEST_F(StartupJournal, AJournalPastTheBoundsOfAnyThisStoreWritesIsRefusedAsAChange) {
    std::string padding;
    for (int i = 0; i < 200'000; ++i) padding += "0,";
    const std::pair<const char*, std::string> cases[] = {
        {"larger than any journal", R"({"version":1,"records":[])" + std::string(5 << 20, ' ') + "}"},
        {"200,000 items in 400 KB", R"({"version":1,"records":[],"padding":[)" + padding + "0]}"},
        {"not JSON", R"({"version":1,"records":[)"},
    };
    for (const auto& [name, text] : cases) {
        writeJournal(text);
        EXPECT_TRUE(refusedAsChanged([&] { store.records(); })) << name;
    }

    std::string records;
    const std::string path = "/Library/LaunchAgents/" + std::string(500, 'p') + ".plist";
    for (int i = 0; i < 1000; ++i) {
        records += (i ? "," : "") + std::string(R"({"id":")") + platform::Uuid::make() +
                   R"(","name":"n","created":1,"state":"disabled","launch":{"path":")" + path +
                   R"(","canonicalPath":")" + path + R"(","label":"l","programPath":")" + path +
                   R"(","domain":"system","digest":")" + std::string(64, 'a') + R"(","administrator":true}})";
    }
    writeJournal(R"({"version":1,"records":[)" + records + "]}");
    EXPECT_EQ(store.records().size(), 1000u);
}

TEST_F(StartupJournal, OneOperationPerRecordAndTheStatesMoveAsTheyShould) {
    const auto first = store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    EXPECT_TRUE(refusedAsChanged([&] { store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist")); }))
        << "the same item while its operation runs";
    EXPECT_TRUE(refusedAsChanged([&] { store.forget(first.id); }));
    store.finish(first.id, State::disabled, std::nullopt);

    // The disabled record is reused, keeping its id; a different saved job is refused.
    const auto again = store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    EXPECT_EQ(again.id, first.id);
    store.finish(again.id, State::disabled, std::nullopt);
    EXPECT_TRUE(refusedAsChanged(
        [&] { store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist", "com.example.other")); }));

    store.beginEnable(first.id);
    EXPECT_TRUE(refusedAsChanged([&] { store.beginEnable(first.id); }));
    store.finish(first.id, State::enabled, std::nullopt);
    EXPECT_TRUE(refusedAsChanged([&] { store.beginEnable(first.id); })) << "enabled is final";
    // An enabled record is never matched again: a new one is appended.
    const auto fresh = store.beginDisable(launchRecord("/Library/LaunchDaemons/a.plist"));
    EXPECT_NE(fresh.id, first.id);
    EXPECT_EQ(store.records().size(), 2u);

    // finish of an unknown id fails and still releases; forget takes only a disabled record.
    EXPECT_TRUE(refusedAsChanged([&] { store.finish(platform::Uuid::make(), State::disabled, std::nullopt); }));
    store.finish(fresh.id, State::disablePending, std::string("stopped"));
    EXPECT_TRUE(refusedAsChanged([&] { store.forget(fresh.id); }));
    EXPECT_EQ(store.records()[1].error, "stopped");
    store.beginEnable(fresh.id);
    store.finish(fresh.id, State::disabled, std::nullopt);
    store.forget(fresh.id);
    EXPECT_EQ(store.records().size(), 1u);
}

}  // namespace startup_journal_tests
}  // namespace sorvanto
