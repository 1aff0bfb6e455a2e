/*
 * Tests the rules that decide which cache and log paths the system helper may remove. PolicyTree
 * builds a small system root in a fresh temporary folder for each test; check() puts that root
 * before a path and evaluates it for removal, and describe() turns the answer, a target or a
 * rejection, into one word that the tables compare. The plain tests need no tree: they cover the
 * form of a path, the raw names of rejections and the text of the signing requirement.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/FileFlags.h"
#include "privileged/SystemHelperPolicy.h"

using namespace sorvanto;
// A namespace of this file's own: the using-directives below must not reach the other test
// files built into the same unity file.
namespace system_helper_policy_tests {
using namespace sorvanto::SystemHelperPolicy;
namespace fs = std::filesystem;

namespace {

// A system root with the four places, a /var link into /private like the real one, and a few
// entries of every kind.
class PolicyTree : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/helper-policy-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        root = ::mkdtemp(pattern);
        // A path that resolves to somewhere else is rejected as notCanonical. If the temporary
        // folder were itself reached through a link, every path in the tree would fail for that
        // reason.
        root = fs::canonical(root).string();
        roots = Roots::under(platform::SystemPaths{root});
        // Missing parents are created too. LogsOld begins with the same letters as Logs, which
        // catches a comparison that forgets to stop at the folder boundary.
        for (const char* folder :
             {"/System/Library/Caches/com.apple.coresymbolicationd", "/Library/Caches/com.example.app",
              "/Library/Caches/com.example.app/deeper", "/Library/Caches/com.apple.bird",
              "/Library/Caches/com.quendrel.Sorvanto", "/Library/Caches/.hidden", "/Library/Logs/DiagnosticReports",
              "/Library/LogsOld", "/private/var/log/cups/sub", "/private/var/log/asl"}) {
            fs::create_directories(root + folder);
        }
        // The names in /private/var/log come in near pairs: system.log is live while system.log.3
        // is a rotated copy, .gz and .1 are endings without a name before them, and x.1a has a
        // letter after the digit.
        for (const char* file :
             {"/System/Library/Caches/com.apple.coresymbolicationd/data", "/Library/Caches/file.db",
              "/Library/Caches/com.example.app/deeper/x", "/Library/Logs/DiagnosticReports/a.crash",
              "/Library/LogsOld/a.log", "/private/var/log/system.log", "/private/var/log/system.log.0.gz",
              "/private/var/log/system.log.3", "/private/var/log/daily.out", "/private/var/log/random.log",
              "/private/var/log/.gz", "/private/var/log/.1", "/private/var/log/x.1a",
              "/private/var/log/cups/sub/page_log", "/private/var/log/asl/x.asl", "/private/var/log/weekly.out"}) {
            std::ofstream(root + file).put('x');
        }
        ::mkfifo((root + "/Library/Caches/pipe").c_str(), 0600);
        // The target is relative, so the link leads to private/var inside this tree and not to the
        // machine's own folder.
        fs::create_directory_symlink("private/var", root + "/var");
        fs::create_symlink(root + "/Library/Caches/file.db", root + "/Library/Caches/link.db");
    }
    void TearDown() override { fs::remove_all(root); }

    Evaluation check(const std::string& relative) { return evaluate(root + relative, Operation::removal, roots); }

    std::string root;
    Roots roots;
};

std::string describe(const Evaluation& e) {
    if (auto* t = std::get_if<Target>(&e)) {
        return *t == Target::cacheDirectory ? "cacheDirectory" : *t == Target::cacheFile ? "cacheFile" : "logFile";
    }
    return toRaw(std::get<Rejection>(e));
}

}  // namespace

TEST_F(PolicyTree, EvaluatesEveryPlace) {
    // In /Library/Caches only direct children qualify, and the coresymbolicationd folder may go
    // only as a whole: its data file is notAllowed. Logs qualify as files, also in subfolders such
    // as cups/sub, while a log folder is wrongType. The roots themselves are never targets.
    const std::pair<const char*, const char*> cases[] = {
        {"/System/Library/Caches/com.apple.coresymbolicationd", "cacheDirectory"},
        {"/System/Library/Caches/com.apple.coresymbolicationd/data", "notAllowed"},
        {"/Library/Caches/com.example.app", "cacheDirectory"},
        {"/Library/Caches/file.db", "cacheFile"},
        {"/Library/Caches/pipe", "wrongType"},
        {"/Library/Caches/com.example.app/deeper", "notAllowed"},
        {"/Library/Caches/com.apple.bird", "protectedCache"},
        {"/Library/Caches/com.quendrel.Sorvanto", "protectedCache"},
        {"/Library/Caches/.hidden", "protectedCache"},
        {"/Library/Caches", "notAllowed"},
        {"/Library/Logs/DiagnosticReports/a.crash", "logFile"},
        {"/Library/Logs/DiagnosticReports", "wrongType"},
        {"/Library/Logs", "notAllowed"},
        {"/Library/LogsOld/a.log", "notAllowed"},
        {"/private/var/log/system.log", "liveLog"},
        {"/private/var/log/system.log.0.gz", "logFile"},
        {"/private/var/log/system.log.3", "logFile"},
        {"/private/var/log/daily.out", "logFile"},
        {"/private/var/log/weekly.out", "logFile"},
        {"/private/var/log/random.log", "notAllowed"},
        {"/private/var/log/.gz", "notAllowed"},
        {"/private/var/log/.1", "notAllowed"},
        {"/private/var/log/x.1a", "notAllowed"},
        {"/private/var/log/cups/sub/page_log", "logFile"},
        {"/private/var/log/asl/x.asl", "notAllowed"},
        {"/private/var/log/cups", "wrongType"},
        {"/var/log/daily.out", "notCanonical"},  // resolves into /private
        {"/Library/Caches/link.db", "notCanonical"},
        {"/Library/Caches/missing", "missing"},
        {"/Library/Caches/", "notCanonical"},
        {"/Library//Caches/file.db", "notCanonical"},
        {"/Library/./Caches/file.db", "notCanonical"},
        {"/Library/Caches/com.example.app/../file.db", "notCanonical"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(describe(check(path)), expected) << path;
}

TEST_F(PolicyTree, LockedItemsAreRestrictedWhereverTheyLie) {
    const std::string path = root + "/private/var/log/daily.out";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Setting the attribute can need rights or a file system that the test machine lacks, in which
    // case the test is skipped.
    if (!FileFlags::write(fd, FileFlags::kUserImmutable)) {
        ::close(fd);
        GTEST_SKIP() << "cannot set the immutable attribute here";
    }
    // The same file counts as logFile in the table above, so the attribute alone changes the
    // answer. EXPECT lets the test go on to the clean-up even if this fails.
    EXPECT_EQ(describe(check("/private/var/log/daily.out")), "restricted");
    // The attribute has to go before TearDown, since an immutable file cannot be removed and the
    // tree would stay behind.
    FileFlags::write(fd, 0);
    ::close(fd);
}

TEST(SystemHelperPolicy, WellFormedPaths) {
    EXPECT_FALSE(isWellFormed("/"));
    EXPECT_FALSE(isWellFormed(""));
    EXPECT_FALSE(isWellFormed("relative/path"));
    // The explicit length of 4 keeps the zero byte and the b after it; without it the string would
    // end at "/a" and test something else.
    EXPECT_FALSE(isWellFormed(std::string("/a\0b", 4)));
    EXPECT_FALSE(isWellFormed("/" + std::string(1023, 'a')));  // 1,024 bytes
    // One byte fewer than above: the slash and 1,022 letters make 1,023 bytes, the longest path
    // accepted.
    EXPECT_TRUE(isWellFormed("/" + std::string(1022, 'a')));
    EXPECT_TRUE(isWellFormed("/Library/Caches/x"));
    // The root fails the form check, so even a measurement must not yield the first alternative of
    // the result.
    EXPECT_FALSE(evaluate("/", Operation::measurement, Roots{}).index() == 0);
}

TEST(SystemHelperPolicy, RawValuesAndRequirement) {
    // Every rejection listed must survive the way to its text and back. The text is matched
    // exactly: "missing" is known, while "Missing" below gives nothing.
    for (auto r : {Rejection::notCanonical, Rejection::notAllowed, Rejection::protectedCache, Rejection::liveLog,
                   Rejection::restricted, Rejection::missing, Rejection::wrongType}) {
        EXPECT_EQ(rejectionFromRaw(toRaw(r)), r);
    }
    EXPECT_EQ(rejectionFromRaw("Missing"), std::nullopt);
    // The whole text is compared, because a changed clause would alter which signed programs meet
    // the requirement. The identifier and the team are the two parts filled in from the arguments.
    EXPECT_EQ(requirement("com.quendrel.Sorvanto", "TEAM123"),
              "anchor apple generic and identifier \"com.quendrel.Sorvanto\" and certificate leaf[subject.OU] = "
              "\"TEAM123\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
              "leaf[field.1.2.840.113635.100.6.1.13] exists");
}

}  // namespace system_helper_policy_tests
