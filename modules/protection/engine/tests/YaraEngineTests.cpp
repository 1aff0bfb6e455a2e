/*
 * Exercises the compiling, caching and scanning of YARA rule files, and the choice of the files
 * worth scanning. The engine tests write rule files to a temporary folder, ask the engine for
 * compiled rules and scan bytes in memory with them; the compiled rules lend out scanners from a
 * pool of their own. The ThreatYara tests cover the step before: a file's kind is told from its
 * first bytes or its extension, and a folder is reduced to a list of targets within limits on
 * bytes and entries, programs first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/protection/engine/ThreatYara.h"
#include "modules/protection/engine/YaraXEngine.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace yara_engine_tests {

using sorvanto::YaraXEngine;
namespace ThreatYara = sorvanto::ThreatYara;
using sorvanto::testsupport::FakeMac;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::TestSigner;

void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    TestSigner::writeFile(path, text);
}

// Sets the modification time and leaves the access time alone. A failed assertion returns from
// this helper only, and the calling test goes on.
void touch(const std::string& path, long seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives each test its own folder and engine, so cached rules and the compilation count start
// afresh. The number is the time limit of a scan, high enough not to matter for the small inputs
// used with it.
class YaraEngineTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    YaraXEngine engine{10};

    std::string rules(const std::string& name, const std::string& text) {
        const std::string path = folder / name;
        writeText(path, text);
        return path;
    }

    // Returns a marker when there are no compiled rules, so that a failed compilation cannot pass
    // for a scan without matches. With its brackets and space the marker can't be the name of a
    // YARA rule.
    std::vector<std::string> scan(const std::vector<std::string>& files, const std::string& data) {
        auto compiled = engine.rules(files);
        if (!compiled) return {"<no rules>"};
        return compiled->scan(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
};

// Of the five files two compile, giving one and two rules, hence three. The other three add at
// least one error each. The file with the repeated name is left out whole: its first Twice would
// be valid alone, yet it isn't counted.
TEST_F(YaraEngineTest, FailingFilesAreLeftOutAndCounted) {
    const auto good = rules("good.yara", "rule Good { strings: $a = \"evil\" condition: $a }");
    const auto broken = rules("broken.yara", "rule Broken { condition: and }");
    const auto include = rules("include.yara", "include \"good.yara\"\nrule Included { condition: true }");
    const auto duplicate = rules("duplicate.yara", "rule Twice { condition: true }\nrule Twice { condition: true }");
    const auto alsoGood =
        rules("also.yara", "rule Good { condition: filesize < 100 }\nrule Other { condition: false }");

    auto compiled = engine.rules({good, broken, include, duplicate, alsoGood});
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->status().rules, 3);
    EXPECT_GE(compiled->status().errors, 3);
    // Each file has its own namespace: the same rule name from two files is reported twice.
    EXPECT_EQ(compiled->scan(reinterpret_cast<const std::uint8_t*>("an evil text"), 12),
              (std::vector<std::string>{"Good", "Good"}));
    // Empty input is still scanned. The string cannot occur in it, but a file size of 0 is below
    // 100, so one Good remains.
    EXPECT_TRUE(compiled->scan(reinterpret_cast<const std::uint8_t*>(""), 0).size() == 1);

    // Nothing usable: no rules, and no second compilation until a file changes.
    const std::size_t before = engine.compilationCount();
    EXPECT_FALSE(engine.rules({broken}));
    EXPECT_FALSE(engine.rules({broken}));
    // A failure is cached like a success, so two calls raise the count by one. Otherwise a broken
    // file would be compiled again on every request.
    EXPECT_EQ(engine.compilationCount(), before + 1);
    // Text without a rule compiles cleanly but has nothing to scan with, and is answered like a
    // broken or missing file.
    EXPECT_FALSE(engine.rules({rules("empty.yara", "// no rules here\n")}));
    EXPECT_FALSE(engine.rules({folder / "missing.yara"}));

    // An empty list gives nothing and leaves no entry.
    const std::size_t cached = engine.cachedCount();
    EXPECT_FALSE(engine.rules({}));
    EXPECT_EQ(engine.cachedCount(), cached);
}

TEST_F(YaraEngineTest, CompiledRulesAreCachedUntilAFileChanges) {
    const auto file = rules("cached.yara", "rule First { condition: true }");
    auto first = engine.rules({file});
    ASSERT_TRUE(first);
    // Compares pointers: the second request must return the very same object, not an equal one.
    EXPECT_EQ(engine.rules({file}), first);
    EXPECT_EQ(scan({file}, "x"), std::vector<std::string>{"First"});

    writeText(file, "rule Second { condition: true }");
    // The new time lies before the first write. The cached rules must give way even so, since a
    // changed file need not be a newer one.
    touch(file, 1'000'000'000);
    auto second = engine.rules({file});
    ASSERT_TRUE(second);
    // The first rules are still held here, so their address cannot have been used again and
    // different pointers do mean different objects.
    EXPECT_NE(second, first);
    EXPECT_EQ(scan({file}, "x"), std::vector<std::string>{"Second"});
    // The replaced rules still serve whoever holds them.
    EXPECT_EQ(first->scan(reinterpret_cast<const std::uint8_t*>("x"), 1), std::vector<std::string>{"First"});
}

TEST_F(YaraEngineTest, SizeLimitOfRuleFiles) {
    // The rule text ends at the first NUL; a hole of zeros makes the size cheaply.
    const auto largest = rules("largest.yara", "rule Big { condition: true }\n");
    // Growing a file with truncate fills it with zeros. The limit itself is excluded: one byte
    // less is accepted, and a file of exactly kMaximumRuleFileSize is refused.
    ASSERT_EQ(::truncate(largest.c_str(), YaraXEngine::CompiledRules::kMaximumRuleFileSize - 1), 0);
    EXPECT_TRUE(engine.rules({largest}));
    const auto over = rules("over.yara", "rule Big { condition: true }\n");
    ASSERT_EQ(::truncate(over.c_str(), YaraXEngine::CompiledRules::kMaximumRuleFileSize), 0);
    EXPECT_FALSE(engine.rules({over}));
}

TEST_F(YaraEngineTest, ATimedOutScanGivesNothingAndDropsItsScanner) {
    YaraXEngine quick(1);
    // Every byte of the input is zero, so no comparison fails and neither loop can stop early. For
    // 1 MiB that makes 2^20 times 2^20 comparisons, far beyond the limit of this engine; for 16
    // bytes it is only 256.
    const auto slow = rules("slow.yara",
                            "rule Early { condition: true }\n"
                            "rule Slow { condition: for all i in (0..filesize - 1) : "
                            "(for all j in (0..filesize - 1) : (uint8(i) == uint8(j))) }");
    auto compiled = quick.rules({slow});
    ASSERT_TRUE(compiled);
    const std::vector<std::uint8_t> mebibyte(1 << 20, 0);
    // Early is true for any input, so an empty result shows that a scan that ran out of time
    // reports no names at all, rather than a partial list.
    EXPECT_TRUE(compiled->scan(mebibyte.data(), mebibyte.size()).empty());
    // The scanner of the interrupted scan is not kept for reuse, so the pool is still empty.
    EXPECT_EQ(compiled->idleCount(), 0u);
    // A short input finishes, and its scanner goes back to the pool.
    EXPECT_EQ(compiled->scan(mebibyte.data(), 16), (std::vector<std::string>{"Early", "Slow"}));
    EXPECT_EQ(compiled->idleCount(), 1u);
}

// The limit applies to idle scanners, not to those in use. Nothing is checked in during the first
// loop, so all nine must be out at once; when they come back, only kPoolSize of them are kept.
TEST_F(YaraEngineTest, ThePoolKeepsEightScanners) {
    auto compiled = engine.rules({rules("pool.yara", "rule P { condition: true }")});
    ASSERT_TRUE(compiled);
    std::vector<YR_SCAN_CONTEXT*> out;
    for (int i = 0; i < 9; ++i) out.push_back(compiled->checkOut());
    for (auto* scanner : out) ASSERT_TRUE(scanner);
    for (auto* scanner : out) compiled->checkIn(scanner);
    EXPECT_EQ(compiled->idleCount(), YaraXEngine::CompiledRules::kPoolSize);
}

TEST_F(YaraEngineTest, MatchesReadsTheFileOnlyWithinItsLimit) {
    const auto file = rules("match.yara", "rule Hit { strings: $a = \"needle\" condition: $a }");
    const std::string target = folder / "target.bin";
    writeText(target, "hay needle hay");
    EXPECT_EQ(engine.matches(target, {file}, 100), std::vector<std::string>{"Hit"});
    // The target has 14 bytes, so a limit of 5 rules it out. The link below names the same
    // matching file, but links are not followed.
    EXPECT_TRUE(engine.matches(target, {file}, 5).empty());
    const std::string link = folder / "link.bin";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(engine.matches(link, {file}, 100).empty());
}

TEST(ThreatYaraTest, KindsOfFiles) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        ThreatYara::Kind kind;
    };
    // The magic numbers are given with their lengths, as the zeros in the first would otherwise
    // end the string. "x.JXA" shows that the case of an extension does not matter. A single "#" is
    // too short for a shebang, so "one" is nothing special, while "one.sh" is a script by its
    // extension.
    const std::vector<Case> cases = {
        {"fat", std::string("\xCA\xFE\xBA\xBE\x00\x00", 6), ThreatYara::Kind::program},
        {"thin", std::string("\xCF\xFA\xED\xFE", 4), ThreatYara::Kind::program},
        {"swapped", std::string("\xBF\xBA\xFE\xCA", 4), ThreatYara::Kind::program},
        {"shebang", "#!/bin/sh\n", ThreatYara::Kind::script},
        {"compiled", "FasdUAS 1.101.10", ThreatYara::Kind::script},
        {"jxa-compiled", "JsOsaDAS1.001.00", ThreatYara::Kind::script},
        {"x.JXA", "plain words", ThreatYara::Kind::script},
        {"x.txt", "plain words", ThreatYara::Kind::other},
        {"one", "#", ThreatYara::Kind::other},
        {"one.sh", "#", ThreatYara::Kind::script},
        {"empty", "", ThreatYara::Kind::other},
    };
    for (const auto& c : cases) {
        const std::string path = folder / c.name;
        writeText(path, c.bytes);
        EXPECT_EQ(ThreatYara::kind(path), c.kind) << c.name;
    }
    // The extension counts only for a file that is there.
    EXPECT_EQ(ThreatYara::kind(folder / "missing.sh"), ThreatYara::Kind::other);
}

TEST(ThreatYaraTest, TargetsOfAFolderFillTheBudgetProgramsFirst) {
    FakeMac mac;
    const std::string app = mac.folder(mac.root() + "/Example.app");
    // Sparse files: large logical sizes without the disk space.
    const std::string program = mac.sparseFile(app + "/Contents/MacOS/tool", 60ll << 20, 0);
    const std::string script = mac.file(app + "/Contents/Resources/x.sh", "#!/bin/sh\n");
    ::truncate(script.c_str(), 10ll << 20);
    {
        // Writes a Mach-O magic number over the first four bytes without changing the size. The
        // tool has no extension, so only these bytes make it a program.
        const int fd = ::open(program.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "\xCF\xFA\xED\xFE", 4, 0), 4);
        ::close(fd);
    }
    mac.file(app + "/Contents/Resources/small.py", "print(1)\n");
    mac.file(app + "/Contents/Resources/empty.sh", "");
    mac.file(app + "/Contents/Resources/notes.txt", "words");

    const std::int64_t mib = 1 << 20;
    // The program takes 60 of the 64 MiB. The script of 10 MiB no longer fits and is passed over,
    // but the search goes on and the tiny Python file is still taken. With scripts first, the 10
    // MiB would have pushed out the program. The empty script and the text file are not targets
    // when a folder is searched.
    auto targets = ThreatYara::targets(app, 64 * mib, 64 * mib, 20000);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (ThreatYara::Target{program, ThreatYara::Kind::program}));
    EXPECT_EQ(targets[1], (ThreatYara::Target{app + "/Contents/Resources/small.py", ThreatYara::Kind::script}));

    // A single file is a target whatever its kind, even empty; a link or a file over a limit is not.
    const std::string notes = app + "/Contents/Resources/notes.txt";
    EXPECT_EQ(ThreatYara::targets(notes, 100, 100, 1),
              (std::vector<ThreatYara::Target>{{notes, ThreatYara::Kind::other}}));
    EXPECT_EQ(ThreatYara::targets(app + "/Contents/Resources/empty.sh", 100, 100, 1).size(), 1u);
    // The file has 5 bytes, so a 4 in either byte limit is enough to refuse it.
    EXPECT_TRUE(ThreatYara::targets(notes, 4, 100, 1).empty());
    EXPECT_TRUE(ThreatYara::targets(notes, 100, 4, 1).empty());
    mac.symlink(notes, mac.root() + "/link.txt");
    EXPECT_TRUE(ThreatYara::targets(mac.root() + "/link.txt", 100, 100, 1).empty());

    // The file limit counts walked entries, folders included.
    EXPECT_TRUE(ThreatYara::targets(app, 64 * mib, 64 * mib, 2).empty());
}

}  // namespace yara_engine_tests
