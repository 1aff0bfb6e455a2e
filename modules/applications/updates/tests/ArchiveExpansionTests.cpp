/*
 * Builds small zip and gzip-compressed tar archives with libarchive and expands them with
 * ArchiveExpansion, to pin what comes out and what ends in a Refusal. The parameterized tests run
 * once per format. Entries go from the small constructor helpers through writeArchive to the
 * fixture's expand, which writes the archive anew at the same path before expanding it. The target
 * folder keeps what an earlier expansion left, so tests that expand repeatedly recreate it in
 * between. A plain test at the end checks which kind names map to which format.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "modules/applications/updates/ArchiveExpansion.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using ArchiveExpansion::Format;
using ArchiveExpansion::Limits;
using ArchiveExpansion::Refusal;
using testsupport::TemporaryFolder;

struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string content;
    mode_t permissions = 0644;
    std::optional<std::string> symlink;
    std::optional<std::string> hardlink;
    // A size to declare other than the content's.
    std::optional<std::int64_t> declaredSize;
};

Entry file(std::string name, std::string content, mode_t permissions = 0644) {
    return Entry{std::move(name), AE_IFREG, std::move(content), permissions, std::nullopt, std::nullopt, std::nullopt};
}
Entry folder(std::string name) {
    return Entry{std::move(name), AE_IFDIR, "", 0755, std::nullopt, std::nullopt, std::nullopt};
}
Entry link(std::string name, std::string target) {
    return Entry{std::move(name), AE_IFLNK, "", 0755, std::move(target), std::nullopt, std::nullopt};
}
// The target is a path from the archive's root, unlike a symbolic link's, which is relative to the
// folder holding the link. The type stays AE_IFREG because the hardlink field is what marks the
// entry.
Entry hardLink(std::string name, std::string target) {
    return Entry{std::move(name), AE_IFREG, "", 0644, std::nullopt, std::move(target), std::nullopt};
}

// Writes an archive of the entries, in order, as zip or gzip-compressed tar.
void writeArchive(const std::string& path, Format format, const std::vector<Entry>& entries) {
    struct archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.permissions);
        if (e.symlink) archive_entry_set_symlink(entry, e.symlink->c_str());
        if (e.hardlink) archive_entry_set_hardlink(entry, e.hardlink->c_str());
        // Folders and links declare zero bytes, since no data follows their headers.
        archive_entry_set_size(entry,
                               e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.content.size()) : 0);
        if (e.declaredSize) archive_entry_set_size(entry, *e.declaredSize);
        archive_write_header(a, entry);
        if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes what ends the format, such as a zip's central directory, so the file is
    // complete before the caller expands it.
    archive_write_close(a);
    archive_write_free(a);
}

class ArchiveExpansionTests : public ::testing::TestWithParam<Format> {
protected:
    // Declared before the paths below, whose initializers use it.
    TemporaryFolder work{"expansion"};
    std::string archive = work / "archive";
    std::string target = work / "extracted";
    // A sibling of the target, so that "../outside" from the target's root names a real folder and
    // an escape would leave a trace there.
    std::string outside = work / "outside";

    void SetUp() override {
        fs::create_directories(target);
        fs::create_directories(outside);
    }
    void expand(const std::vector<Entry>& entries, const Limits& limits = {}) {
        writeArchive(archive, GetParam(), entries);
        ArchiveExpansion::expand(archive, GetParam(), target, limits);
    }
};

TEST_P(ArchiveExpansionTests, ExpandsABundleWithItsLinksAndPermissionsWithoutSpecialBits) {
    // MacOS and Frameworks have no folder entries of their own, so the expansion has to make
    // missing parents. The hard link comes after the file it names.
    expand({folder("Tool.app"), folder("Tool.app/Contents"), file("Tool.app/Contents/Info.plist", "<plist/>"),
            file("Tool.app/Contents/MacOS/Tool", "binary", 04755),
            link("Tool.app/Contents/Frameworks/Current", "../MacOS"),
            hardLink("Tool.app/Contents/MacOS/Again", "Tool.app/Contents/MacOS/Tool")});
    std::ifstream in(target + "/Tool.app/Contents/Info.plist");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "<plist/>");
    struct stat status {};
    ASSERT_EQ(::stat((target + "/Tool.app/Contents/MacOS/Tool").c_str(), &status), 0);
    // The mask 07777 keeps the special bits in the comparison: 04755 must come out as 0755, and a
    // mask of 0777 would hide a surviving set-user-ID bit.
    EXPECT_EQ(status.st_mode & 07777, 0755u) << "set-user-ID is dropped";
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(fs::read_symlink(target + "/Tool.app/Contents/Frameworks/Current"), "../MacOS");
    // Checks existence alone, because this test also runs for zip, where the entry cannot be
    // stored as a hard link.
    EXPECT_TRUE(fs::exists(target + "/Tool.app/Contents/MacOS/Again"));
}

TEST_P(ArchiveExpansionTests, RefusesEntriesThatWouldLandOutsideTheFolder) {
    const std::string absolute = outside + "/absolute";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    };
    // Each case would leave the target if followed. For example, "a/../../evil" goes into a, back
    // to the target, then up to the work folder, where evil is looked for below. The link at
    // a/escape starts from the folder a, so "../../outside" reaches the outside folder.
    std::vector<Case> cases = {
        {"a name that steps up", {file("../evil", "x")}},
        {"a nested name that steps up", {folder("a"), file("a/../../evil", "x")}},
        {"an absolute name", {file(absolute, "x")}},
        {"a link to an absolute path", {link("escape", outside)}},
        {"a link that climbs out", {folder("a"), link("a/escape", "../../outside")}},
        {"a file written through a link", {link("inside", "."), link("inside/escape", "x"), file("via/../x", "y")}},
    };
    // The zip format holds no hard links.
    if (GetParam() == Format::tar) {
        cases.push_back({"a hard link to outside", {hardLink("copy", "../outside/secret")}});
        cases.push_back({"a hard link by absolute path", {hardLink("copy", outside + "/secret")}});
    }
    // The file has to exist, or a hard link to it could not succeed and its link count could not
    // be read.
    std::ofstream(outside + "/secret") << "secret";
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        EXPECT_THROW(expand(c.entries), Refusal) << c.what;
        EXPECT_FALSE(fs::exists(work / "evil")) << c.what;
        EXPECT_FALSE(fs::exists(absolute)) << c.what;
        // A hard link adds a name to the same file, so a count of 1 shows that none was made,
        // wherever it might have been put.
        EXPECT_EQ(fs::hard_link_count(outside + "/secret"), 1u) << c.what;
    }
    // A link inside, followed by a file written through it: the write through the link is refused.
    fs::remove_all(target);
    fs::create_directories(target);
    // If both entries were followed, dir/planted would land at outside/planted.
    EXPECT_THROW(expand({link("dir", "../outside"), file("dir/planted", "x")}), Refusal);
    EXPECT_FALSE(fs::exists(outside + "/planted"));
}

TEST_P(ArchiveExpansionTests, RefusesExpansionBombs) {
    Limits limits;
    limits.maximumEntries = 10;
    limits.maximumBytes = 1000;
    limits.maximumDepth = 5;

    std::vector<Entry> many;
    // Eleven entries against ten allowed, with 11 bytes in total and one path component each, so
    // the other two limits are not involved.
    for (int i = 0; i < 11; ++i) many.push_back(file("f" + std::to_string(i), "x"));
    EXPECT_THROW(expand(many, limits), Refusal) << "entry count";

    fs::remove_all(target);
    fs::create_directories(target);
    // Each file fits within 1000 bytes, but together they hold 1200, so sizes must be added up
    // over the entries.
    EXPECT_THROW(expand({file("a", std::string(600, 'a')), file("b", std::string(600, 'b'))}, limits), Refusal)
        << "total size";

    fs::remove_all(target);
    fs::create_directories(target);
    // Six path components against five allowed.
    EXPECT_THROW(expand({file("1/2/3/4/5/6", "deep")}, limits), Refusal) << "depth";

    // Within every limit: expanded.
    fs::remove_all(target);
    fs::create_directories(target);
    std::vector<Entry> fits;
    // Meets the three limits exactly: ten entries, 10 × 100 = 1000 bytes and five components in
    // 1/2/3/4/f9. The limits are therefore inclusive, and the parent folders made on the way do
    // not count as entries.
    for (int i = 0; i < 10; ++i) fits.push_back(file("1/2/3/4/f" + std::to_string(i), std::string(100, 'x')));
    EXPECT_NO_THROW(expand(fits, limits));
    EXPECT_TRUE(fs::exists(target + "/1/2/3/4/f9"));
}

TEST_P(ArchiveExpansionTests, RefusesDevicesAndUnreadableArchives) {
    if (GetParam() == Format::tar) {  // the zip format holds no pipes
        Entry fifo{"pipe", AE_IFIFO, "", 0644, std::nullopt, std::nullopt, std::nullopt};
        EXPECT_THROW(expand({fifo}), Refusal);
        EXPECT_FALSE(fs::exists(target + "/pipe"));
    }
    std::ofstream(archive, std::ios::trunc) << "this is no archive at all, not even close";
    // Called directly, since the fixture's expand would first overwrite the text with a proper
    // archive.
    EXPECT_THROW(ArchiveExpansion::expand(archive, GetParam(), target), Refusal);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveExpansionTests, ::testing::Values(Format::zip, Format::tar),
                         [](const auto& info) { return info.param == Format::zip ? "zip" : "tar"; });

TEST(ArchiveExpansionKinds, TarFamilyAndZipOnly) {
    EXPECT_EQ(ArchiveExpansion::formatOfKind("zip"), Format::zip);
    // Compressed tars are not told apart here: tgz, xz and bz2 map to the same format as a bare
    // tar.
    for (const char* kind : {"tar", "tgz", "xz", "bz2", "tar.gz"})
        EXPECT_EQ(ArchiveExpansion::formatOfKind(kind), Format::tar);
    for (const char* kind : {"dmg", "pkg", "mpkg", ""}) EXPECT_EQ(ArchiveExpansion::formatOfKind(kind), std::nullopt);
}

}  // namespace
}  // namespace sorvanto
