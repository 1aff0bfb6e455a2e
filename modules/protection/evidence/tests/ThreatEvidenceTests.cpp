/*
 * Exercises threat evidence against real files in a throwaway home: capture a set of paths, alter
 * something, then see whether validate still accepts them. Failures are compared by their text, so
 * a refusal for another reason does not pass as the expected one. The fixture gives a single
 * program file and a folder with a file nested two levels down, which shows that a folder's
 * revision covers its whole tree. The JSON tests need no disk and work on evidence built by hand.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "model/AppActionError.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "tests/support/FakeMac.h"

namespace {

using sorvanto::ThreatFindingEvidence;
using sorvanto::testsupport::FakeMac;
namespace ThreatEvidence = sorvanto::ThreatEvidence;

// Spelled out here rather than taken from changedMessage(), so that an accidental change of the
// wording fails these tests.
const std::string kChanged = "The threat evidence changed. Scan again before taking action.";

// The text a call fails with, or "" when it succeeds.
template <typename Call>
std::string failure(Call&& call) {
    // Only exceptions derived from std::exception become text; anything else escapes and fails the
    // test. An exception with an empty text would look like success.
    try {
        call();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Writes in place without truncating, so the file keeps its size as long as the offset lies inside
// it. A failed ASSERT leaves only this helper, not the test that called it.
void overwriteByte(const std::string& path, std::size_t offset, char byte) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

class ThreatEvidenceTest : public ::testing::Test {
protected:
    // Must stay the first member: the initializers below create their files through it, and
    // members are initialized in the order of declaration.
    FakeMac mac;
    std::string program = mac.file(mac.inHome("Library/Helper/agent"), "#!/bin/sh\necho helper\n", 0755);
    std::string folder = mac.folder(mac.inHome("Library/Application Support/Widget"));
    std::string inner = mac.file(folder + "/deep/inside/data.bin", "abcdef");
};

TEST_F(ThreatEvidenceTest, CapturedEvidenceValidatesUntilOneByteChanges) {
    auto evidence =
        ThreatEvidence::capture({program, folder}, "Matches the Widget rule (adware)", std::nullopt, std::nullopt);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->reason, "Matches the Widget rule (adware)");
    EXPECT_EQ(evidence->signatureStatus, "Code signature not applicable");
    ASSERT_EQ(evidence->files.size(), 2u);
    EXPECT_EQ(evidence->files[0].path, program);
    EXPECT_EQ(evidence->files[0].revision.size(), 64u);
    EXPECT_FALSE(evidence->subject);

    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, std::vector<std::string>{program, folder}); }), "");
    // Reading changes nothing.
    std::ifstream(program).get();
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, program); }), "");

    // One byte deep inside the folder: the size stays, the times move.
    struct timespec old[2] = {{1, 0}, {1, 0}};
    ::utimensat(AT_FDCWD, inner.c_str(), old, 0);
    // Moving the times back has already made the first evidence stale, so a new capture is needed
    // to show that the write alone is noticed. With the modification time set to one second after
    // 1970, the write is sure to move it, however coarse the file system's clock is.
    auto pinned = ThreatEvidence::capture({folder}, "r", std::nullopt, std::nullopt);
    ASSERT_TRUE(pinned);
    // "abcdef" becomes "abXdef", still six bytes.
    overwriteByte(inner, 2, 'X');
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*pinned, folder); }), kChanged);
    // One changed path is enough to refuse the whole set, although the program in it is untouched.
    EXPECT_EQ(failure([&] {
                  ThreatEvidence::validate(*evidence, std::vector<std::string>{program, folder});
              }),
              kChanged);
    // The program is still as judged.
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, program); }), "");
}

TEST_F(ThreatEvidenceTest, PermissionsRenamesAndNewFilesInsideAFolderFailValidation) {
    // The lambdas reach program, folder and inner through the fixture, so they read the values at
    // the time of the call. That is why the loop can point these members at a new tree and have
    // each change act on it.
    const std::vector<std::function<void()>> changes = {
        [&] { ::chmod(program.c_str(), 0700); },
        [&] { mac.file(folder + "/deep/new.txt", "x"); },
        [&] { std::rename(inner.c_str(), (folder + "/deep/inside/renamed.bin").c_str()); },
        [&] { ::unlink(inner.c_str()); },
    };
    for (std::size_t index = 0; index < changes.size(); ++index) {
        // A new home for each round, so that a mismatch can come only from the change under test
        // and not from an earlier one.
        FakeMac fresh;
        program = fresh.file(fresh.inHome("Library/Helper/agent"), "#!/bin/sh\n", 0755);
        folder = fresh.folder(fresh.inHome("Library/Widget"));
        inner = fresh.file(folder + "/deep/inside/data.bin", "abcdef");
        auto evidence = ThreatEvidence::capture({program, folder}, "r", std::nullopt, std::nullopt);
        ASSERT_TRUE(evidence);
        changes[index]();
        EXPECT_EQ(failure([&] {
                      ThreatEvidence::validate(*evidence, std::vector<std::string>{program, folder});
                  }),
                  kChanged)
            << "change " << index;
    }
}

TEST_F(ThreatEvidenceTest, PathSetsAreComparedAsSets) {
    auto evidence = ThreatEvidence::capture({program, folder}, "r", std::nullopt, std::nullopt);
    ASSERT_TRUE(evidence);
    using Paths = std::vector<std::string>;
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, Paths{folder, program}); }), "");
    // A repeated path collapses in the set, so three entries still equal the two in the evidence.
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, Paths{folder, program, folder}); }), "");
    // Neither a missing path nor an extra one is tolerated, even though all the files are
    // unchanged.
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, Paths{folder}); }), kChanged);
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*evidence, Paths{folder, program, inner}); }), kChanged);

    // The empty path list equals the empty file list, yet validation refuses: without files there
    // is nothing to prove. ThreatExceptions::add therefore skips validation for evidence that has
    // only a subject.
    ThreatFindingEvidence empty{"r", "s", {}, std::string("profile:abc")};
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(empty, Paths{}); }), kChanged);

    // Capture keeps duplicates as given, but the single-path check wants exactly one listing, so
    // it fails here with the file unchanged.
    auto twice = ThreatEvidence::capture({program, program}, "r", std::nullopt, std::nullopt);
    ASSERT_TRUE(twice);
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(*twice, program); }), kChanged);
}

TEST_F(ThreatEvidenceTest, CanonicallyEquivalentSpellingsSelectTheSameProof) {
    // "é" composed in the evidence, decomposed in the question.
    const std::string composed = mac.file(mac.inHome("Library/caf\xC3\xA9"), "x");
    auto evidence = ThreatEvidence::capture({composed}, "r", std::nullopt, std::nullopt);
    ASSERT_TRUE(evidence);
    // The bytes C3 A9 are one composed character, while e followed by CC 81 is a letter plus a
    // combining accent. On a file system that compares names by bytes the second spelling does not
    // exist, so validation can pass there only by measuring the path stored in the evidence.
    EXPECT_TRUE(ThreatEvidence::samePathText(composed, mac.inHome("Library/cafe\xCC\x81")));
    EXPECT_FALSE(ThreatEvidence::samePathText(composed, mac.inHome("Library/cafe")));
    EXPECT_EQ(failure([&] {
                  ThreatEvidence::validate(*evidence, std::vector<std::string>{mac.inHome("Library/cafe\xCC\x81")});
              }),
              "");
}

TEST_F(ThreatEvidenceTest, CaptureNeedsEveryPath) {
    // One path that cannot be measured voids the whole capture; partial evidence is not returned.
    EXPECT_FALSE(ThreatEvidence::capture({program, mac.inHome("missing")}, "r", std::nullopt, std::nullopt));
    // No paths is not a failure: the result is evidence with an empty file list, and the given
    // status is taken over as it is.
    auto none = ThreatEvidence::capture({}, "r", std::nullopt, std::string("given"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->files.empty());
    EXPECT_EQ(none->signatureStatus, "given");
    // A plain script has no signature to describe.
    auto unsigned_ = ThreatEvidence::capture({program}, "r", program, std::nullopt);
    ASSERT_TRUE(unsigned_);
    EXPECT_EQ(unsigned_->signatureStatus, "No verified code signature");
}

TEST_F(ThreatEvidenceTest, ReboundMeasuresAgainAndKeepsTheRest) {
    auto evidence = ThreatEvidence::capture({program}, "why", std::nullopt, std::string("status"));
    ASSERT_TRUE(evidence);
    evidence->subject = "kept";
    ::chmod(program.c_str(), 0700);
    // The chmod made the old revision stale; rebound accepts that, because it compares only the
    // path sets before measuring again.
    auto renewed = ThreatEvidence::rebound(*evidence, {program});
    EXPECT_NE(renewed.files[0].revision, evidence->files[0].revision);
    EXPECT_EQ(renewed.reason, "why");
    EXPECT_EQ(renewed.signatureStatus, "status");
    EXPECT_EQ(renewed.subject, std::optional<std::string>("kept"));
    EXPECT_EQ(failure([&] { ThreatEvidence::validate(renewed, program); }), "");
    // Both paths exist and can be measured, so the refusal comes from the set having one path too
    // many.
    EXPECT_EQ(failure([&] { ThreatEvidence::rebound(*evidence, {program, folder}); }), kChanged);
}

TEST(ThreatEvidenceJson, SubjectOnlyWhenPresentAndRequiredKeysRequired) {
    ThreatFindingEvidence evidence{"r", "s", {{"/a/b", std::string(64, 'a')}}, std::nullopt};
    const auto json = ThreatEvidence::toJson(evidence);
    EXPECT_FALSE(json.contains("subject"));
    EXPECT_EQ(ThreatEvidence::fromJson(json), evidence);

    evidence.subject = "homepage:x";
    EXPECT_EQ(ThreatEvidence::fromJson(ThreatEvidence::toJson(evidence)), evidence);

    // In turn: no signatureStatus, a number as signatureStatus, a file without a revision, a
    // number as subject, and an array where an object is needed.
    for (const char* text : {R"({"reason":"r","files":[]})", R"({"reason":"r","signatureStatus":1,"files":[]})",
                             R"({"reason":"r","signatureStatus":"s","files":[{"path":"/a"}]})",
                             R"({"reason":"r","signatureStatus":"s","files":[],"subject":3})", R"([])"}) {
        EXPECT_FALSE(ThreatEvidence::fromJson(nlohmann::json::parse(text))) << text;
    }
}

}  // namespace
