/*
 * Exercises two steps: parsing XProtect entries and matching a set of them against a file or
 * folder. The parsing tests turn a dictionary written as XML into a property list and hand its
 * root to the signature parser, so they need no files. The set tests write a signature list and
 * the items to be scanned under one temporary folder, load the list through XProtectData and
 * compare the descriptions that matched. These come back in the order of the entries in the list,
 * not in the order of the files.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/FileWalker.h"
#include "modules/protection/engine/XProtectData.h"
#include "modules/protection/engine/XProtectSignature.h"
#include "platform/codesign/PropertyList.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"
#include "tests/support/XProtectFolder.h"

namespace xprotect_signature_tests {

using sorvanto::XProtectData;
using sorvanto::XProtectSignature;
using sorvanto::XProtectSignatureSet;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::TestSigner;
using sorvanto::testsupport::XProtectFolder;
using List = sorvanto::platform::codesign::PropertyList;

// Writes a file, making its folders.
void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    TestSigner::writeFile(path, bytes);
}

// Keeps two kinds of failure apart. XML that is no property list fails the test through the
// expectation, while an empty result without a failure means that the entry itself was refused.
// Otherwise a slip in a test's XML would pass for a rejected entry.
std::optional<XProtectSignature> entryOf(const std::string& dictionary) {
    const std::string xml = XProtectFolder::xmlPropertyList(dictionary);
    // The span only points at the text, so xml is a named local that lives until the parsed entry
    // is returned.
    auto list = List::parse(
        sorvanto::platform::codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    EXPECT_TRUE(list) << dictionary;
    if (!list) return std::nullopt;
    return XProtectSignature::parse(list->root());
}

// Builds a group around child rules given as XML. Without a type the MatchType key is left out
// altogether, which is not the same as an empty or unknown type; an empty children string gives an
// empty Matches array.
std::string groupOf(const std::optional<std::string>& type, const std::string& children) {
    std::string dictionary = "<dict>";
    if (type) dictionary += "<key>MatchType</key><string>" + *type + "</string>";
    return dictionary + "<key>Matches</key><array>" + children + "</array></dict>";
}

TEST(XProtectSignatureTest, AcceptsAndRejectsEntries) {
    // A leaf known to be good, so that where it appears in a refused entry the refusal must come
    // from something else.
    const std::string nameLeaf = XProtectFolder::leaf(std::string("Info.plist"));
    struct Case {
        const char* title;
        std::string entry;
        bool accepted;
    };
    // A leaf needs a name, a pattern or an identity; a size alone does not do. The unknown type
    // sits one level down, beside a good leaf and inside a good group, so accepting it would mean
    // that nested rules go unchecked. Identities of 19 and 21 bytes lie on either side of the 20
    // bytes of a SHA-1 digest. In the last case a good leaf comes first: one bad element refuses
    // the whole entry.
    const std::vector<Case> cases = {
        {"a leaf without pattern, identity or name",
         XProtectFolder::signature(
             "A", "<dict><key>MatchType</key><string>Match</string><key>MatchFile</key><dict/></dict>"),
         false},
        {"a name-only leaf", XProtectFolder::signature("A", nameLeaf), true},
        {"a leaf with only a size",
         XProtectFolder::signature("A", XProtectFolder::leaf(std::nullopt, std::nullopt, std::nullopt, 10)), false},
        {"an empty match dictionary", XProtectFolder::signature("A", "<dict/>"), false},
        {"an unknown match type deep in the tree",
         XProtectFolder::signature("A", groupOf("MatchAll", nameLeaf + groupOf("MatchSome", nameLeaf))), false},
        {"a group without a type", XProtectFolder::signature("A", groupOf(std::nullopt, nameLeaf)), true},
        {"an empty group", XProtectFolder::signature("A", groupOf("MatchAny", "")), false},
        {"a bad pattern", XProtectFolder::signature("A", XProtectFolder::leaf(std::nullopt, std::string("ABC"))),
         false},
        {"an identity of 19 bytes",
         XProtectFolder::signature("A",
                                   XProtectFolder::leaf(std::nullopt, std::nullopt, std::vector<std::uint8_t>(19, 1))),
         false},
        {"an identity of 21 bytes",
         XProtectFolder::signature("A",
                                   XProtectFolder::leaf(std::nullopt, std::nullopt, std::vector<std::uint8_t>(21, 1))),
         false},
        {"an empty description", XProtectFolder::signature("", nameLeaf), false},
        {"no matches", "<dict><key>Description</key><string>A</string><key>Matches</key><array/></dict>", false},
        {"a non-dictionary match", XProtectFolder::signature("A", nameLeaf + "<string>x</string>"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(entryOf(c.entry).has_value(), c.accepted) << c.title;

    // The length the table leaves out: 20 bytes are accepted, and the identity is kept as
    // lowercase hexadecimal text, here 40 characters.
    auto identity = entryOf(XProtectFolder::signature(
        "A", XProtectFolder::leaf(std::nullopt, std::nullopt, std::vector<std::uint8_t>(20, 0xAB))));
    ASSERT_TRUE(identity);
    std::string abab;
    for (int i = 0; i < 20; ++i) abab += "ab";
    EXPECT_EQ(identity->rules.front().leaf.identity, abab);

    // The table shows that a group without a type is accepted; this shows that it is read as one
    // whose kind is all.
    auto noType = entryOf(XProtectFolder::signature("A", groupOf(std::nullopt, nameLeaf)));
    ASSERT_TRUE(noType);
    EXPECT_EQ(noType->rules.front().kind, XProtectSignature::Rule::Kind::all);
}

// The parentheses go, the text is split at each bar, and spaces and tabs around the parts are
// dropped, so the mixed padding in the first entry leaves two bare names.
TEST(XProtectSignatureTest, ContentTypesAreSplitAndTrimmed) {
    const std::string leaf = XProtectFolder::leaf(std::string("x"));
    auto two =
        entryOf(XProtectFolder::signature("A", leaf, "( com.apple.application-bundle |\tpublic.unix-executable )"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->contentTypes, (std::vector<std::string>{"com.apple.application-bundle", "public.unix-executable"}));
    auto none = entryOf(XProtectFolder::signature("A", leaf, "()"));
    ASSERT_TRUE(none);
    // An empty list and an absent one are different results. Comparing the optional with an empty
    // vector fails if it holds nothing, so this line also proves that a list is present. The
    // distinction counts when matching: an entry with "()" matches no bundle below, while entries
    // without the key do.
    EXPECT_EQ(none->contentTypes, std::vector<std::string>{});
    auto absent = entryOf(XProtectFolder::signature("A", leaf));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->contentTypes);
}

// Holds one temporary folder for each test, with the XProtect resources under "xp" and the scanned
// items beside them.
class SignatureSetTest : public ::testing::Test {
protected:
    // Loads the entries the way the program would, from a file on disk. Any issue in loading fails
    // the test here, so that a badly loaded set is not mistaken for one that matches nothing.
    std::shared_ptr<const XProtectSignatureSet> setOf(const std::string& entries) {
        XProtectFolder xprotect(folder / "xp");
        xprotect.signaturePlist(entries);
        XProtectData data = XProtectData::load(xprotect.resources());
        EXPECT_TRUE(data.issues.empty());
        // The shared pointer keeps the set alive after the local data is gone.
        return data.signatureSet;
    }

    // Makes a small application with a property list and an executable tool. The tool holds
    // CAFEBABE once as text and once as the four raw bytes; a pattern means the bytes, and the
    // text alone would not satisfy it.
    std::string bundle(const std::string& name) {
        const std::string app = folder / (name + ".app");
        put(app + "/Contents/Info.plist", std::string("<plist/>"));
        put(app + "/Contents/MacOS/tool", std::string("\x01\x02 payload CAFEBABE marker \xCA\xFE\xBA\xBE end"));
        ::chmod((app + "/Contents/MacOS/tool").c_str(), 0755);
        return app;
    }

    TemporaryFolder folder;
};

// "Both" needs two files: its name leaf is met by Info.plist and its pattern by the tool. The next
// three fail on their content types, since a bundle is no zip archive, an unknown type fits
// nothing and an empty list admits nothing. "Any" holds through its second leaf, and "Unix" puts
// its type on the leaf, where it is tested against the tool and not the bundle. In "Verified", ?A
// accepts BA, the gap takes the space and 65 6E 64 is "end"; no exact run there reaches four
// bytes.
TEST_F(SignatureSetTest, LeavesCombineAcrossTheFilesOfABundle) {
    const std::string app = bundle("Combined");
    auto set = setOf(
        XProtectFolder::signature("Both",
                                  XProtectFolder::leaf(std::string("Info.plist")) +
                                      XProtectFolder::leaf(std::nullopt, std::string("CAFEBABE")),
                                  "com.apple.application-bundle") +
        XProtectFolder::signature("NotForApps", XProtectFolder::leaf(std::string("Info.plist")), "public.zip-archive") +
        XProtectFolder::signature("UnknownType", XProtectFolder::leaf(std::string("Info.plist")),
                                  "com.example.nothing") +
        XProtectFolder::signature("NoTypes", XProtectFolder::leaf(std::string("Info.plist")), "()") +
        XProtectFolder::signature("Any", groupOf("MatchAny", XProtectFolder::leaf(std::string("absent")) +
                                                                 XProtectFolder::leaf(std::string("tool")))) +
        XProtectFolder::signature("Unix", XProtectFolder::leaf(std::string("tool"), std::nullopt, std::nullopt,
                                                               std::nullopt, std::string("public.unix-executable"))) +
        XProtectFolder::signature("Verified",
                                  XProtectFolder::leaf(std::nullopt, std::string("CA FE ?A BE * 65 6E 64"))));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->matches(app, 100, 1 << 20, 1 << 22), (std::vector<std::string>{"Both", "Any", "Unix", "Verified"}));
    // A link to the bundle is nothing.
    const std::string link = folder / "Link.app";
    ASSERT_EQ(::symlink(app.c_str(), link.c_str()), 0);
    EXPECT_TRUE(set->matches(link, 100, 1 << 20, 1 << 22).empty());
}

// A size of 1000 accepts the file of 1000 bytes and refuses the one of 1001. The pattern 414243 is
// "ABC", found at offset 2 although three bytes are too short to become a piece. The last entry
// has the right digest for "abc" but asks for "abcd" as well: all parts of a leaf must hold for
// the same file.
TEST_F(SignatureSetTest, SizesIdentitiesAndShortLiterals) {
    const std::string dir = folder / "items";
    put(dir + "/thousand", std::string(1000, 'z'));
    put(dir + "/more", std::string(1001, 'z'));
    put(dir + "/abc", std::string("xxABCxx"));
    // SHA-1 of "abc".
    const std::vector<std::uint8_t> abcSha1{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    put(dir + "/sha", std::string("abc"));
    auto set = setOf(
        XProtectFolder::signature("Thousand",
                                  XProtectFolder::leaf(std::string("thousand"), std::nullopt, std::nullopt, 1000)) +
        XProtectFolder::signature("More", XProtectFolder::leaf(std::string("more"), std::nullopt, std::nullopt, 1000)) +
        XProtectFolder::signature("Short", XProtectFolder::leaf(std::nullopt, std::string("414243"))) +
        XProtectFolder::signature("Identity", XProtectFolder::leaf(std::nullopt, std::nullopt, abcSha1)) +
        XProtectFolder::signature("IdentityAndPattern",
                                  XProtectFolder::leaf(std::nullopt, std::string("61626364"), abcSha1)));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->matches(dir, 100, 1 << 20, 1 << 22), (std::vector<std::string>{"Thousand", "Short", "Identity"}));
}

TEST_F(SignatureSetTest, TheByteBudgetSkipsFilesThatNoLongerFit) {
    const std::string dir = folder / "budget";
    std::string entries;
    for (int i = 1; i <= 5; ++i) {
        // Each file is 15 KiB with "MARK", the bytes 4D41524B, at offset 100. Four bytes replace
        // four, so the size stays the same.
        std::string bytes(15 * 1024, 'q');
        bytes.replace(100, 4, "MARK");
        const std::string name = "f" + std::to_string(i);
        put(dir + "/" + name, bytes);
        // Every file gets two entries: one needs its content, the other only its name. A file that
        // was listed but not read can thus be told from one that was never seen.
        entries += XProtectFolder::signature("Content" + name, XProtectFolder::leaf(name, std::string("4D41524B")));
        entries += XProtectFolder::signature("Name" + name, XProtectFolder::leaf(name));
    }
    // Files are taken in the order the folder lists them.
    std::vector<std::string> order;
    // The listing order depends on the file system, so the test asks the walker which file comes
    // last instead of assuming f5.
    sorvanto::FileWalker::walk(dir, false, [&](const sorvanto::FileWalker::Entry& entry) {
        if (entry.isRegularFile) order.push_back(entry.path.substr(entry.path.rfind('/') + 1));
        return sorvanto::FileWalker::Decision::proceed;
    });
    ASSERT_EQ(order.size(), 5u);
    auto set = setOf(entries);
    ASSERT_TRUE(set);
    // 16 KiB per file, 64 KiB in all: four files are read by content; the last one listed only
    // by what needs no content.
    std::vector<std::string> expected;
    // Four files use 60 of the 64 KiB, and the 4 KiB left cannot hold another 15. The expected
    // names follow the entries, f1 to f5, whichever file was skipped.
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (name != order.back()) expected.push_back("Content" + name);
        expected.push_back("Name" + name);
    }
    EXPECT_EQ(set->matches(dir, 100, 16 * 1024, 64 * 1024), expected);
    // A file limit of two lists two files only.
    EXPECT_EQ(set->matches(dir, 2, 16 * 1024, 64 * 1024).size(), 4u);
}

}  // namespace xprotect_signature_tests
