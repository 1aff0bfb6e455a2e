// The store's journal and folders: the byte-exact encoding, the verified read, the private
// folder chain, the record lock across processes, the tree digest and the flushes that make a
// record survive a power cut.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <nlohmann/json.hpp>

#include "model/FolderStack.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "platform/Uuid.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace {

using namespace ThreatQuarantine;
using testsupport::contentsOf;
using testsupport::present;
using testsupport::writeBytes;

const std::string kId = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
const std::string kPayload = "11111111-2222-4333-8444-555555555555.payload";

Record sampleRecord() {
    Record record;
    record.id = kId;
    record.name = "Bad/Thing";
    record.date = dateFromReferenceSeconds(1.5);
    record.evidence.reason = "r";
    record.evidence.signatureStatus = "s";
    record.evidence.files = {{"/a/b", "rev"}};
    record.state = State::pending;
    Payload payload;
    payload.originalPath = "/a/b";
    payload.originalParent = "/a";
    payload.originalParentIdentity = "1:2:40755";
    payload.sourceIdentity = "1:3:100644";
    payload.sourceRevision = "rev";
    payload.name = kPayload;
    payload.digest = "d";
    record.payloads = {payload};
    return record;
}

class QuarantineJournal : public testsupport::QuarantineTest {
protected:
    std::string folder;

    void SetUp() override {
        QuarantineTest::SetUp();
        secureRoot(mac.home(), true);
        folder = folderOf(kId);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    std::string journalPath() const { return folder + "/journal.json"; }

    // A journal whose envelope carries `recordBytes` with their correct digest.
    void writeRecordBytes(const std::string& recordBytes) const {
        writeBytes(journalPath(), encodeEnvelope({1, sha256Hex(recordBytes), recordBytes}));
    }
    bool refused(const std::function<void()>& body) const {
        try {
            body();
        } catch (const AppActions::ActionError& error) {
            return error.message().value_or("").starts_with(
                "Quarantine could not verify this file, journal or empty restore destination.");
        }
        return false;
    }
};

TEST_F(QuarantineJournal, TheJournalIsWrittenByteForByteWithSortedKeysAndEscapedSlashes) {
    write(sampleRecord(), folder);
    const std::string record =
        R"({"date":1.5,"evidence":{"files":[{"path":"\/a\/b","revision":"rev"}],"reason":"r","signatureStatus":"s"},)"
        R"("id":")" +
        kId + R"(","name":"Bad\/Thing","payloads":[{"digest":"d","name":")" + kPayload +
        R"(","originalParent":"\/a","originalParentIdentity":"1:2:40755","originalPath":"\/a\/b","restored":false,)"
        R"("sourceIdentity":"1:3:100644","sourceRevision":"rev"}],"state":"pending"})";
    EXPECT_EQ(encodeRecord(sampleRecord()), record);
    EXPECT_EQ(contentsOf(journalPath()),
              R"({"digest":")" + sha256Hex(record) + R"(","record":")" + base64Encode(record) + R"(","version":1})");
    struct stat status {};
    ASSERT_EQ(::lstat(journalPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(read(folder), sampleRecord());
    // No temporary journal stays behind.
    EXPECT_EQ(listNames(folder), std::vector<std::string>{"journal.json"});
}

TEST_F(QuarantineJournal, AReaderHashesTheStoredBytesAndNeverEncodesThemAgain) {
    // Keys out of order, whitespace, an unknown key and a null movedRevision: another encoder's
    // bytes with a valid digest are read as they are.
    std::string record = encodeRecord(sampleRecord());
    record.insert(1, " \"zzz\" : 7 , ");
    const std::string marker = R"("digest":"d",)";
    record.replace(record.find(marker), marker.size(), R"("movedRevision":null,"digest":"d",)");
    writeRecordBytes(record);
    EXPECT_EQ(read(folder), sampleRecord());

    // One changed byte under an unchanged digest is refused.
    std::string tampered = encodeRecord(sampleRecord());
    tampered[tampered.find("Bad")] = 'b';
    writeBytes(journalPath(), encodeEnvelope({1, sha256Hex(encodeRecord(sampleRecord())), tampered}));
    EXPECT_TRUE(refused([&] { read(folder); }));
    // A version other than 1 is refused.
    const std::string bytes = encodeRecord(sampleRecord());
    writeBytes(journalPath(), encodeEnvelope({2, sha256Hex(bytes), bytes}));
    EXPECT_TRUE(refused([&] { read(folder); }));
}

TEST_F(QuarantineJournal, TheSizeLimitIsFourMebibytesAndAnEmptyJournalIsRefused) {
    write(sampleRecord(), folder);
    const std::string valid = contentsOf(journalPath());
    // Whitespace after the envelope is insignificant: pad to exactly the limit, then one more.
    writeBytes(journalPath(), valid + std::string(kJournalLimit - valid.size(), ' '));
    EXPECT_EQ(read(folder), sampleRecord());
    writeBytes(journalPath(), valid + std::string(kJournalLimit + 1 - valid.size(), ' '));
    EXPECT_TRUE(refused([&] { read(folder); }));
    writeBytes(journalPath(), "");
    EXPECT_TRUE(refused([&] { read(folder); }));

    // A record too large to fit is not written, and the journal in place stays.
    write(sampleRecord(), folder);
    Record large = sampleRecord();
    large.name = std::string(kJournalLimit, 'x');
    EXPECT_TRUE(refused([&] { write(large, folder); }));
    EXPECT_EQ(read(folder), sampleRecord());
}

TEST_F(QuarantineJournal, AJournalWithASecondLinkAGroupModeAnotherOwnerOrAsALinkIsRefused) {
    write(sampleRecord(), folder);
    const std::string journal = journalPath();
    const std::string elsewhere = mac.inHome("elsewhere.json");

    ASSERT_EQ(::link(journal.c_str(), elsewhere.c_str()), 0);
    EXPECT_TRUE(refused([&] { read(folder); }));
    ASSERT_EQ(::unlink(elsewhere.c_str()), 0);
    EXPECT_EQ(read(folder), sampleRecord());

    ASSERT_EQ(::chmod(journal.c_str(), 0640), 0);
    EXPECT_TRUE(refused([&] { read(folder); }));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);

    if (::getuid() == 0) {
        ASSERT_EQ(::lchown(journal.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(refused([&] { read(folder); }));
        ASSERT_EQ(::lchown(journal.c_str(), 0, 0), 0);
    }

    ASSERT_EQ(::rename(journal.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), journal.c_str()), 0);
    EXPECT_TRUE(refused([&] { read(folder); }));
}

// A pipe in the journal's place is refused at once, by the reader and by the listing (which
// shows the record as an issue); it is never opened to wait for a writer.
TEST_F(QuarantineJournal, APipeInPlaceOfTheJournalIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(journalPath().c_str(), 0600), 0);
    EXPECT_TRUE(testsupport::returnsWithin([&] { read(folder); }));
    EXPECT_TRUE(testsupport::returnsWithin([&] { items(mac.home()); }));
    // Once it is known not to block, the answers themselves.
    EXPECT_TRUE(refused([&] { read(folder); }));
    const auto listed = items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].tags.count("quarantineIssue"));
}

TEST_F(QuarantineJournal, RecordsThatBreakAnInvariantAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Record&)> change;
    };
    const std::vector<Case> cases{
        {"another id", [](Record& r) { r.id = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F1"; }},
        {"no payloads", [](Record& r) { r.payloads.clear(); }},
        {"two equal names",
         [](Record& r) {
             r.payloads.push_back(r.payloads.front());
             r.payloads.back().originalPath = "/a/c";
         }},
        {"two equal original paths",
         [](Record& r) {
             r.payloads.push_back(r.payloads.front());
             r.payloads.back().name = "21111111-2222-4333-8444-555555555555.payload";
         }},
        {"a name that is no UUID", [](Record& r) { r.payloads.front().name = "not-a-uuid.payload"; }},
        {"a name without the suffix", [](Record& r) { r.payloads.front().name = kPayload + ".tmp"; }},
        {"a relative original path", [](Record& r) { r.payloads.front().originalPath = "a/b"; }},
        {"a relative parent", [](Record& r) { r.payloads.front().originalParent = "a"; }},
        {"an original path without a last component", [](Record& r) { r.payloads.front().originalPath = "/a/"; }},
        {"pending with a moved payload", [](Record& r) { r.payloads.front().movedRevision = "m"; }},
        {"quarantined with a payload not moved", [](Record& r) { r.state = State::quarantined; }},
        {"restored with a moved payload not back",
         [](Record& r) {
             r.state = State::restored;
             r.payloads.front().movedRevision = "m";
         }},
    };
    for (const auto& c : cases) {
        Record record = sampleRecord();
        c.change(record);
        writeRecordBytes(encodeRecord(record));
        EXPECT_TRUE(refused([&] { read(folder); })) << c.what;
    }

    // The same moved payload is fine in a partial record; a lower-case payload name still reads.
    Record partial = sampleRecord();
    partial.state = State::partial;
    partial.payloads.front().movedRevision = "m";
    partial.payloads.front().name = "abcdefab-2222-4333-8444-555555555555.payload";
    writeRecordBytes(encodeRecord(partial));
    EXPECT_EQ(read(folder), partial);

    // A state that is none of the five fails decoding.
    std::string unknown = encodeRecord(sampleRecord());
    unknown.replace(unknown.find("\"pending\""), 9, "\"lost\"");
    writeRecordBytes(unknown);
    EXPECT_THROW(read(folder), nlohmann::json::exception);
}

TEST_F(QuarantineJournal, RecordFoldersAreNamedByUpperCaseIdsAndPrivate) {
    EXPECT_EQ(secureRecordDirectory(kId, mac.home()), folder);
    std::string lower = kId;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(refused([&] { secureRecordDirectory(lower, mac.home()); }));
    EXPECT_TRUE(refused([&] { secureRecordDirectory("not-an-id", mac.home()); }));
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    EXPECT_TRUE(refused([&] { secureRecordDirectory(kId, mac.home()); }));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(refused([&] { secureRecordDirectory(platform::Uuid::make(), mac.home()); }));
}

TEST_F(QuarantineJournal, TheFolderChainMustBeTheUsersAndNotWritableByOthers) {
    const std::string sorvanto = mac.inHome(".local/share/sorvanto");
    ASSERT_EQ(::chmod(sorvanto.c_str(), 0775), 0);
    EXPECT_TRUE(refused([&] { secureRoot(mac.home(), false); }));
    ASSERT_EQ(::chmod(sorvanto.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    EXPECT_EQ(secureRoot(mac.home(), false), root());
    struct stat status {};
    ASSERT_EQ(::lstat(root().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // A link in the chain is refused; without create a missing chain is refused too.
    testsupport::FakeMac other;
    EXPECT_TRUE(refused([&] { secureRoot(other.home(), false); }));
    other.folder(other.inHome(".local/share/Elsewhere"));
    ASSERT_EQ(::symlink("Elsewhere", other.inHome(".local/share/sorvanto").c_str()), 0);
    EXPECT_TRUE(refused([&] { secureRoot(other.home(), true); }));
}

// The lock is a flock of its own open file: a second process fails at once instead of waiting,
// and the lock goes with the process that held it.
TEST_F(QuarantineJournal, ASecondProcessFailsAtOnceOnAHeldRecordLock) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            const auto lock = lockDirectory(folder);
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(refused([&] { lockDirectory(folder); }));
    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NO_THROW(lockDirectory(folder));

    // Within one process, a second open of the lock file is refused too.
    const auto held = lockDirectory(folder);
    EXPECT_TRUE(refused([&] { lockDirectory(folder); }));

    // A lock file with a group bit or a second link is refused.
    const std::string lock = folder + "/operation.lock";
    ASSERT_EQ(::chmod(lock.c_str(), 0640), 0);
    EXPECT_TRUE(refused([&] { lockDirectory(folder); }));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(QuarantineJournal, TheTreeDigestCoversNamesModesContentsAndLinksButNotTimes) {
    auto makeTree = [&](const std::string& base, bool reversed) {
        mac.folder(base);
        const std::vector<std::string> names = {"a", "b", "c", ".hidden"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& name = names[reversed ? names.size() - 1 - i : i];
            mac.file(base + "/" + name, "content of " + name);
        }
        mac.folder(base + "/sub");
        mac.symlink("../a", base + "/sub/link");
        return base;
    };
    const std::string one = makeTree(mac.inHome("one"), false);
    const std::string two = makeTree(mac.inHome("two"), true);
    const std::string digest = treeDigest(one);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(treeDigest(two), digest);

    mac.setTimes(one + "/a", 1000);
    EXPECT_EQ(treeDigest(one), digest);

    struct Change {
        const char* what;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const std::vector<Change> changes{
        {"one byte", [&] { writeBytes(one + "/b", "content of c", 0644); },
         [&] { writeBytes(one + "/b", "content of b", 0644); }},
        {"a mode", [&] { ::chmod((one + "/c").c_str(), 0600); }, [&] { ::chmod((one + "/c").c_str(), 0644); }},
        {"a link target",
         [&] {
             ::unlink((one + "/sub/link").c_str());
             mac.symlink("../b", one + "/sub/link");
         },
         [&] {
             ::unlink((one + "/sub/link").c_str());
             mac.symlink("../a", one + "/sub/link");
         }},
        {"an owner", [&] { ::lchown((one + "/a").c_str(), 65534, 65534); },
         [&] { ::lchown((one + "/a").c_str(), 0, 0); }},
    };
    for (const auto& change : changes) {
        if (std::string(change.what) == "an owner" && ::getuid() != 0) continue;
        change.apply();
        EXPECT_NE(treeDigest(one), digest) << change.what;
        change.undo();
        EXPECT_EQ(treeDigest(one), digest) << change.what;
    }

    ASSERT_EQ(::mkfifo((one + "/pipe").c_str(), 0600), 0);
    EXPECT_TRUE(refused([&] { treeDigest(one); }));
}

// Stored records keep the digest their payloads had, so the digest of a tree must stay the one
// they were made with: a pre-order walk, children in ascending byte order, each entry's path
// below the root, NUL, "mode:uid:gid" and a line feed, then a file's bytes or a link's target.
// Deeper than the walk keeps folders open, each folder's last entry is reached after a climb.
TEST_F(QuarantineJournal, TheTreeDigestIsTheStreamStoredRecordsWereMadeWith) {
    const std::string root = mac.folder(mac.inHome("stream"));
    mac.file(root + "/a/z", "zed");
    mac.file(root + "/a/\xc3\xa9", "accent");
    mac.file(root + "/B", "upper");
    mac.symlink("B", root + "/l");
    std::vector<std::string> deep = {root + "/d"};
    for (int level = 0; level < 20; ++level) deep.push_back(deep.back() + "/d");
    for (const auto& folder : deep) mac.folder(folder);
    for (const auto& folder : deep) mac.file(folder + "/z", "last");

    Sha256 expected;
    auto add = [&](const std::string& path, const std::string& body) {
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
        expected.update(path.substr(root.size()) + std::string(1, '\0') + std::to_string(status.st_mode) + ":" +
                        std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + "\n" + body);
    };
    add(root, "");
    add(root + "/B", "upper");
    add(root + "/a", "");
    add(root + "/a/z", "zed");
    add(root + "/a/\xc3\xa9", "accent");
    for (const auto& folder : deep) add(folder, "");
    for (auto folder = deep.rbegin(); folder != deep.rend(); ++folder) add(*folder + "/z", "last");
    add(root + "/l", "B");
    EXPECT_EQ(treeDigest(root), expected.hex());

    // A folder moved away while the digest walks it: the climb back no longer reaches the folder
    // the walk came from, and the digest is refused rather than finished elsewhere.
    const std::size_t shallowestOpen = deep.size() + 1 - FolderStack::Stack::kDefaultOpenLimit;
    bool moved = false;
    FolderStack::Stack::setBeforeReopenForTesting([&] {
        if (moved) return;
        moved = true;
        ASSERT_EQ(::rename(deep[shallowestOpen - 1].c_str(), mac.inHome("moved").c_str()), 0);
    });
    const bool wasRefused = refused([&] { treeDigest(root); });
    FolderStack::Stack::setBeforeReopenForTesting({});
    EXPECT_TRUE(moved);
    EXPECT_TRUE(wasRefused);
}

// One walk gives the digest and the revision a quarantine compares, each exactly what its own walk
// gives: for a tree of plain names, a tree with a name whose revision order is not its byte
// order, a root spelt with a trailing "/", a lone file and a link.
TEST_F(QuarantineJournal, TheTreeStateIsTheDigestAndTheRevisionOfTheTree) {
    const std::string plain = threatFolder("Plain.app");
    mac.folder(plain + "/Contents/Empty");
    const std::string named = threatFolder("Named.app");
    mac.file(named + "/Contents/Z", "upper");
    mac.file(named + "/Contents/e\xcc\x81", "decomposed");
    mac.file(named + "/Contents/\xc3\xa9", "composed");
    const std::string file = threatFile();
    const std::string link = mac.symlink("dropper.sh", mac.inHome("Downloads/link"));
    for (const std::string& path : {plain, plain + "/", named, file, link}) {
        const TreeState state = treeState(path);
        EXPECT_EQ(state.digest, treeDigest(path)) << path;
        EXPECT_EQ(state.revision, AppLeftovers::measuredRevision(path, kEntryLimit).revision) << path;
    }
}

// A journal that a power cut could still take back must not count as written: a failed flush of
// the record folder after the rename is a refusal.
TEST_F(QuarantineJournal, AFailedFlushOfTheRecordFolderIsARefusal) {
    Runtime runtime = Runtime::live();
    runtime.fsync = [](int fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    EXPECT_TRUE(refused([&] { write(sampleRecord(), folder, runtime); }));
    // A failed flush of the file itself leaves no journal and no temporary file.
    runtime.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    ::unlink(journalPath().c_str());
    EXPECT_TRUE(refused([&] { write(sampleRecord(), folder, runtime); }));
    EXPECT_TRUE(listNames(folder).empty());
}

}  // namespace
}  // namespace sorvanto
