// The service a connection gets, in this process: every path is evaluated again against the
// daemon's own roots; refusals, outcomes and failures are replied and logged as the
// application expects them.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helperd/HelperService.h"
#include "helperd/tests/HelperTestSupport.h"
#include "platform/FileFlags.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"

using namespace sorvanto;
using namespace sorvanto::HelperDaemon;
using namespace sorvanto::HelperDaemon::fixtures;
using SystemHelperWire::MeasureReply;
using SystemHelperWire::RemoveReply;

namespace {

// One message as the log's sink received it. The defaulted equality lets a test compare the whole
// vector, so a missing, extra or reordered message fails it as well as a wrong text.
struct Logged {
    HelperLog::Level level;
    std::string message;
    bool operator==(const Logged&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints the level's number and the
// text.
std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    return out << static_cast<int>(logged.level) << " " << logged.message;
}

// Gives each test a fresh folder that stands in for the root of the disk, and a service whose
// policy takes its roots from that folder. A path such as /Library/Caches is therefore tested as
// base + "/Library/Caches", and the machine's real folders are not used.
class Service : public testing::Test {
protected:
    void SetUp() override {
        base = makeTemporaryFolder("helperd-service");
        // Parents are created along the way, so /Library/Logs, which the refusal cases use, exists
        // through DiagnosticReports.
        for (const char* folder :
             {"/System/Library/Caches/com.apple.coresymbolicationd", "/Library/Caches",
              "/Library/Logs/DiagnosticReports", "/private/var/log/cups", "/private/var/log/asl"}) {
            makeDirectories(base + folder);
        }
        service = std::make_unique<HelperService>(activity, log,
                                                  SystemHelperPolicy::Roots::under(platform::SystemPaths{base}));
    }
    // Runs after the test body, when local objects such as a mount are already gone. removeTree
    // clears file flags first, which the immutable file of the refusal test needs.
    void TearDown() override { removeTree(base); }

    // Plain concatenation, so the argument must begin with a slash.
    std::string at(const std::string& system) const { return base + system; }

    Activity activity{Activity::Timing{}};
    std::vector<Logged> logged;
    // The sink appends to logged through this, so the log may only be written to while the fixture
    // exists.
    HelperLog log{[this](HelperLog::Level level, const std::string& message) { logged.push_back({level, message}); }};
    std::string base;
    // Declared after activity and log, which it is built from, so it is destroyed before them.
    std::unique_ptr<HelperService> service;
};

TEST_F(Service, VersionIsOneAndLeavesTheActivityAlone) {
    EXPECT_EQ(service->version().version, 1);
    EXPECT_EQ(activity.active(), 0);
    EXPECT_TRUE(logged.empty());
}

// Each rejection of the policy, for a measurement and a removal: replied with its raw value,
// logged at the default level, and nothing on disk changes.
TEST_F(Service, EveryRefusalIsRepliedAndLoggedAndTouchesNothing) {
    // Apart from the "missing" row, the rows below name things that exist, so a refusal can't be
    // explained by an absent file.
    writeFile(at("/System/Library/Caches/com.apple.coresymbolicationd/inside"), 100);
    makeDirectories(at("/Library/Caches/com.apple.bird"));
    writeFile(at("/Library/Caches/com.apple.bird/f"), 100);
    makeDirectories(at("/Library/Caches/.hidden"));
    makeDirectories(at("/Library/Caches/com.quendrel.Sorvanto"));
    makeDirectories(at("/Library/Caches/app/deeper"));
    writeFile(at("/Library/Caches/app/deeper/f"), 100);
    // A pipe is neither a regular file nor a folder, which makes it the wrong type even directly
    // inside an allowed folder.
    ASSERT_EQ(::mkfifo(at("/Library/Caches/pipe").c_str(), 0644), 0);
    // The link leads to a real folder in the same cache, so only the link itself can cause the
    // refusal.
    ASSERT_EQ(::symlink(at("/Library/Caches/app").c_str(), at("/Library/Caches/link").c_str()), 0);
    writeFile(at("/private/var/log/system.log"), 100);
    writeFile(at("/private/var/log/random.log"), 100);
    writeFile(at("/private/var/log/asl/old.log"), 100);
    writeFile(at("/private/var/log/daily.out"), 100);
    writeFile(at("/outside.log"), 100);
    // Without root the flag isn't even tried. The result decides whether the restricted case can
    // be checked at all.
    const bool locked = ::geteuid() == 0 && setFlags(at("/private/var/log/daily.out"), FileFlags::kUserImmutable);

    struct Case {
        std::string path;
        const char* rejection;
    };
    // Every path but the first lies under base. The spellings app/, //app and deeper/../deeper all
    // reach existing folders and are refused for their form alone, while /Library/Caches/missing
    // is well formed and fails only because nothing is there.
    std::vector<Case> cases = {
        {"/", "notCanonical"},
        {at("/Library/Caches/app/"), "notCanonical"},
        {at("/Library/Caches//app"), "notCanonical"},
        {at("/Library/Caches/app/deeper/../deeper"), "notCanonical"},
        {at("/Library/Caches/link"), "notCanonical"},
        {at("/Library/Caches/missing"), "missing"},
        {at("/System/Library/Caches/com.apple.coresymbolicationd/inside"), "notAllowed"},
        {at("/Library/Caches/app/deeper"), "notAllowed"},
        {at("/Library/Caches"), "notAllowed"},
        {at("/Library/Logs"), "notAllowed"},
        {at("/private/var/log/random.log"), "notAllowed"},
        {at("/private/var/log/asl/old.log"), "notAllowed"},
        {at("/outside.log"), "notAllowed"},
        {at("/Library/Caches/com.apple.bird"), "protectedCache"},
        {at("/Library/Caches/.hidden"), "protectedCache"},
        {at("/Library/Caches/com.quendrel.Sorvanto"), "protectedCache"},
        {at("/private/var/log/system.log"), "liveLog"},
        {at("/Library/Caches/pipe"), "wrongType"},
        {at("/Library/Logs/DiagnosticReports"), "wrongType"},
        {at("/private/var/log/cups"), "wrongType"},
    };
    // Without the flag daily.out would not be refused as restricted, so the row is added only when
    // the flag was really set.
    if (locked) cases.push_back({at("/private/var/log/daily.out"), "restricted"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each path, so the comparison below sees exactly the two messages of this
        // case.
        logged.clear();
        EXPECT_EQ(service->measure(c.path), (MeasureReply{0, 0, c.rejection}));
        // The third number counts what was kept. It stays 0 for a refusal, whereas a removal that
        // was accepted and then failed replies 1.
        EXPECT_EQ(service->remove(c.path), (RemoveReply{0, 0, 0, c.rejection}));
        EXPECT_EQ(logged, (std::vector<Logged>{
                              {HelperLog::Level::notice, "Refused to measure " + c.path + ": " + c.rejection},
                              {HelperLog::Level::notice, "Refused to remove " + c.path + ": " + c.rejection},
                          }));
    }
    EXPECT_EQ(activity.active(), 0);
    // Files inside refused folders are checked too: a removal that emptied a folder but left the
    // folder standing would show here.
    for (const char* kept :
         {"/System/Library/Caches/com.apple.coresymbolicationd/inside", "/Library/Caches/com.apple.bird/f",
          "/Library/Caches/app/deeper/f", "/private/var/log/system.log", "/private/var/log/daily.out",
          "/private/var/log/asl/old.log", "/outside.log"}) {
        EXPECT_TRUE(exists(at(kept))) << kept;
    }
    // Comes last, so the other cases have been checked before the test is marked as skipped.
    if (!locked) GTEST_SKIP() << "the restricted case needs root and a file system with an immutable flag";
}

TEST_F(Service, AcceptedTargetsAreMeasuredAndRemovedAndTheRemovalLogged) {
    const std::string cache = at("/Library/Caches/com.example.app");
    makeDirectories(cache + "/nested");
    writeFile(cache + "/one", 5000);
    writeFile(cache + "/nested/two", 7000);
    // The expected size is the space on disk, not the length. With 4096-byte blocks, files of 5000
    // and 7000 bytes typically take 8192 each, 16384 together. The folders themselves are not part
    // of the sum.
    const auto bytes = allocatedBytes(cache + "/one") + allocatedBytes(cache + "/nested/two");
    const std::string rotated = at("/private/var/log/system.log.0.gz");
    writeFile(rotated, 3000);
    const auto rotatedBytes = allocatedBytes(rotated);

    // Measuring comes first because the removal must then report the same bytes and the same two
    // files.
    EXPECT_EQ(service->measure(cache), (MeasureReply{bytes, 2, std::nullopt}));
    EXPECT_TRUE(logged.empty()) << "a measurement logs nothing";
    EXPECT_EQ(service->remove(cache), (RemoveReply{bytes, 2, 0, std::nullopt}));
    // A rotated log is accepted although system.log beside it is refused as live in the test
    // above.
    EXPECT_EQ(service->remove(rotated), (RemoveReply{rotatedBytes, 1, 0, std::nullopt}));
    // The text doesn't change with the number, so a single file is logged as "1 files".
    EXPECT_EQ(logged,
              (std::vector<Logged>{
                  {HelperLog::Level::info, "Removed 2 files (" + std::to_string(bytes) + " bytes, 0 kept) in " + cache},
                  {HelperLog::Level::info,
                   "Removed 1 files (" + std::to_string(rotatedBytes) + " bytes, 0 kept) in " + rotated},
              }));
    // An accepted folder is emptied but stays, while an accepted file is itself removed.
    EXPECT_TRUE(exists(cache));
    EXPECT_FALSE(exists(rotated));
    EXPECT_EQ(activity.active(), 0);
}

TEST_F(Service, AFailedRemovalIsReportedAsMissingWithOneKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    // The policy sees a plain cache file; the file work finds another file system mounted on it.
    const std::string target = at("/Library/Caches/mounted-over");
    writeFile(target, 100);
    // Lies outside the allowed folders, so its survival shows that the removal did not reach
    // through the mount.
    writeFile(base + "/elsewhere", 100);
    std::string why;
    // Held until the end of the test body: its destructor unmounts before TearDown deletes the
    // tree.
    auto mount = Mount::bind(base + "/elsewhere", target, why);
    if (!mount) GTEST_SKIP() << why;

    EXPECT_EQ(service->measure(target), (MeasureReply{0, 0, "missing"}));
    EXPECT_TRUE(logged.empty()) << "a failed measurement logs nothing";
    // The application is told "missing", with one file kept, while the log carries the closer
    // reason, "changed".
    EXPECT_EQ(service->remove(target), (RemoveReply{0, 0, 1, "missing"}));
    EXPECT_EQ(logged, (std::vector<Logged>{{HelperLog::Level::error, "Could not remove " + target + ": changed"}}));
    EXPECT_TRUE(exists(base + "/elsewhere"));
}

TEST_F(Service, ACancelledServiceStopsItsRemovalButStillReplies) {
    const std::string cache = at("/Library/Caches/com.example.big");
    makeDirectories(cache);
    for (int i = 0; i < 20; ++i) writeFile(cache + "/f" + std::to_string(i), 10);
    // Cancelled before the removal begins, so none of the 20 files may go. The reply has no
    // rejection: being stopped is neither a refusal nor a failure.
    service->cancel();
    EXPECT_EQ(service->remove(cache), (RemoveReply{0, 0, 0, std::nullopt}));
    EXPECT_EQ(countFiles(cache), 20u);
    // Only the number of messages is checked: a stopped removal is still logged once.
    EXPECT_EQ(logged.size(), 1u);
}

// What a client's path can hold is written so that one message stays one line that reads as
// it is: every byte that could end a line, hide text or turn its direction is spelt out.
TEST(HelperLogText, EverythingThatCouldBreakOrDisguiseALineIsSpeltOut) {
    struct Case {
        const char* what;
        std::string message;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text", "Refused to remove /Library/Caches/a b: notAllowed",
         "Refused to remove /Library/Caches/a b: notAllowed"},
        {"line feed and carriage return", "/a\nFAKE: b\r", "/a\\x0aFAKE: b\\x0d"},
        {"tab, escape, nul", std::string("/a\tb\x1b[2J\0c", 10), "/a\\x09b\\x1b[2J\\x00c"},
        {"delete",
         "/a\x7f"
         "b",
         "/a\\x7fb"},
        {"a backslash cannot pose as an escape", "/a\\x0aFAKE", "/a\\\\x0aFAKE"},
        {"next line (C1)",
         "/a\xc2\x85"
         "FAKE",
         "/a\\u0085FAKE"},
        {"first and last C1 controls", "/\xc2\x80\xc2\x9f", "/\\u0080\\u009f"},
        {"control sequence introducer (C1)",
         "/\xc2\x9b"
         "2J",
         "/\\u009b2J"},
        {"line separator",
         "/a\xe2\x80\xa8"
         "b",
         "/a\\u2028b"},
        {"paragraph separator",
         "/a\xe2\x80\xa9"
         "b",
         "/a\\u2029b"},
        {"right-to-left override",
         "/gol.\xe2\x80\xae"
         "txt",
         "/gol.\\u202etxt"},
        {"isolates and marks", "/\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f", "/\\u2066\\u2069\\u200f"},
        {"a lone continuation byte",
         "/a\x80"
         "b",
         "/a\\x80b"},
        {"a byte that never starts a character", "/a\xff", "/a\\xff"},
        {"a sequence cut short at the end", "/a\xe2\x80", "/a\\xe2\\x80"},
        {"a sequence cut short by ASCII", "/a\xe2\x80z", "/a\\xe2\\x80z"},
        {"an overlong slash", "/a\xc0\xaf", "/a\\xc0\\xaf"},
        {"a surrogate", "/a\xed\xa0\x80", "/a\\xed\\xa0\\x80"},
        {"past U+10FFFF", "/a\xf4\x90\x80\x80", "/a\\xf4\\x90\\x80\\x80"},
        {"letters and signs of other scripts stay",
         "/Library/Caches/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "/Library/Caches/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelperLog::escaped(c.message), c.logged) << c.what;
    }

    // Through a logger: the sink gets the escaped text.
    std::vector<std::string> written;
    // Shows that write itself escapes, so its callers can pass a client's path as it came.
    HelperLog log([&](HelperLog::Level, const std::string& message) { written.push_back(message); });
    log.write(HelperLog::Level::notice,
              "Refused to remove /a\xc2\x85"
              "b: notAllowed");
    EXPECT_EQ(written, (std::vector<std::string>{"Refused to remove /a\\u0085b: notAllowed"}));
}

TEST(HelperLogText, ALongMessageKeepsItsBeginningAndEndAroundTheCut) {
    struct Case {
        const char* what;
        std::string path;
    };
    // 64 KiB paths of plain letters, of bytes that each take four, and of characters of
    // several bytes: the cut splits none of them.
    std::string letters = "/Library/Caches/" + std::string(65'000, 'a') + "/last-name";
    // Each byte grows to the four characters \x01, so the 65,000 bytes would take 260,000
    // characters before the cut.
    std::string controls = "/Library/Caches/" + std::string(65'000, '\x01') + "/last-name";
    std::string wide = "/Library/Caches/";
    while (wide.size() < 65'000) wide += "\xe6\x97\xa5\xc2\x85";
    wide += "/last-name";
    const Case cases[] = {{"letters", letters}, {"controls", controls}, {"wide characters", wide}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = "Refused to remove " + c.path + ": notAllowed";
        const std::string text = HelperLog::escaped(message);
        EXPECT_LE(text.size(), HelperLog::kMaxLength);
        // The slack of 16 is there because a cut between whole characters and whole escapes can't
        // always fill the limit exactly.
        EXPECT_GE(text.size(), HelperLog::kMaxLength - 16) << "the room is used";
        EXPECT_EQ(text.rfind("Refused to remove /Library/Caches/", 0), 0u) << "the beginning stays";
        // 22 is the length of "/last-name: notAllowed".
        EXPECT_TRUE(text.size() >= 22 && text.compare(text.size() - 22, 22, "/last-name: notAllowed") == 0)
            << "the end stays: " << text.substr(text.size() - 40);
        const auto marker = text.find(" bytes cut] ");
        ASSERT_NE(marker, std::string::npos);
        // Searched backwards from the marker. In " [123 bytes cut] " open is 0 and marker is 5, so
        // the number starts at 2 and is 5 - 0 - 2 = 3 digits long; the 12 characters of the marker
        // are then skipped to reach the tail.
        const auto open = text.rfind(" [", marker);
        const auto cut = std::stoul(text.substr(open + 2, marker - open - 2));
        // What is left of the message, unescaped, plus what was cut, is the whole message.
        const std::string head = text.substr(0, open), tail = text.substr(marker + 12);
        // Counts bytes of the original message, not characters of the text: \x01 is four
        // characters but one byte. The messages hold no backslash of their own, so one always
        // begins an escape here.
        std::size_t kept = 0;
        for (const std::string& part : {head, tail}) {
            for (std::size_t i = 0; i < part.size();) {
                if (part[i] == '\\' && part[i + 1] == 'x') {
                    i += 4;
                    kept += 1;
                } else if (part[i] == '\\' && part[i + 1] == 'u') {
                    i += 6;
                    kept += 2;  // the only \u characters here are C1 controls, two bytes each
                } else {
                    ++i;
                    // A character that was left as it is counts once per byte, three for the wide
                    // one.
                    ++kept;
                }
            }
        }
        EXPECT_EQ(kept + cut, message.size());
        EXPECT_TRUE(isValidUtf8(text)) << "no character is split";
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }

    // The limit itself still fits; one byte more brings the marker.
    const std::string exact = std::string(HelperLog::kMaxLength, 'a');
    EXPECT_EQ(HelperLog::escaped(exact), exact) << "a message that fits is not cut";
    EXPECT_NE(HelperLog::escaped(exact + "a").find(" bytes cut] "), std::string::npos);
}

}  // namespace
