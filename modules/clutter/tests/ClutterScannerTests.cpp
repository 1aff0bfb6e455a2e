/*
 * Runs the whole Clutter scanner on small homes built on disk and checks its categories, errors,
 * progress and cancellation. Each test builds a runtime whose access, and usually cloud, clock and
 * storage, are replaced, switches off the kinds of result it does not need, and then scans.
 * Progress goes through a recorder that is read after the scan has returned. The largest test lays
 * out copies of many sorts and compares the duplicates result with a table of expected choices and
 * reasons.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "model/ScanAccessError.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/DuplicateKeepPolicy.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace clutter_scanner_tests {

using testsupport::FakeMac;

// Repeatable pseudo-random bytes: the same length and seed give the same content, so two calls
// make true duplicates, while another seed gives other bytes. The byte is taken from bits 23 to 30
// of the state, because the low bits of such a generator repeat after a short cycle. The unsigned
// arithmetic wraps by design.
std::string contentOf(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 747796405u + 7;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 23);
    }
    return bytes;
}

// Collects progress updates under a lock, so the callback may be called from several threads. The
// callback holds a pointer to the recorder, which therefore has to outlive the scan.
struct Recorder {
    std::mutex lock;
    std::vector<ProgressUpdate> updates;
    ProgressCallback callback() {
        return [this](const ProgressUpdate& update) {
            std::lock_guard guard(lock);
            updates.push_back(update);
        };
    }
    // Keeps the updates with a fraction and drops those whose detail starts with a slash, since
    // these name the path being read and vary with the home. A missing detail becomes an empty
    // string, so the final step reads {1.0, ""}. It takes no lock, so call it only once the scan
    // has returned.
    std::vector<std::pair<double, std::string>> fixed() {
        std::vector<std::pair<double, std::string>> list;
        for (const auto& update : updates) {
            if (update.fraction && (!update.detail || update.detail->front() != '/')) {
                list.emplace_back(*update.fraction, update.detail.value_or(""));
            }
        }
        return list;
    }
};

// Starts from the live runtime and replaces what depends on the machine: folder access, cloud
// locations, the clock and the finder's storage. The access is copied into the closure, so callers
// may pass a temporary.
ClutterScanner::Runtime runtimeWith(const ScanAccess& access) {
    auto runtime = ClutterScanner::Runtime::live();
    runtime.access = [access] { return access; };
    runtime.cloud = [](const std::string& home, bool) { return CloudLocations{.home = home}; };
    runtime.now = [] { return dateFromUnixSeconds(1'800'000'000); };
    runtime.finder.storage = {};
    return runtime;
}

// Access without Full Disk Access in which each named folder is marked as not readable. The order
// of the folders is kept.
ScanAccess blocking(const std::vector<std::string>& folders) {
    ScanAccess access;
    access.fullDiskAccess = false;
    for (const auto& folder : folders) access.folders.push_back({folder, false});
    return access;
}

// The home is blocked here, yet the scan must not fail, because with these switches off nothing is
// walked. The steps at 0.45, 0.65 and 1.0 are still reported, so the progress bar reaches its end.
TEST(ClutterScanner, AllSwitchesOffWalksNothingAndReportsTheFixedSteps) {
    FakeMac mac;
    ClutterScanner scanner(runtimeWith(blocking({mac.home()})));
    scanner.includeLargeFiles = scanner.includeDuplicates = scanner.includeSimilarImages = scanner.includeDownloads =
        false;
    Recorder recorder;
    EXPECT_TRUE(scanner.scan({.home = mac.home()}, recorder.callback()).empty());
    EXPECT_EQ(recorder.fixed(), (std::vector<std::pair<double, std::string>>{
                                    {0.45, "Looking for duplicates"}, {0.65, "Comparing images"}, {1.0, ""}}));
}

TEST(ClutterScanner, BlockedRootsFailBeforeAnyWalk) {
    FakeMac mac;
    const std::string home = mac.home();
    // The switches keep their defaults, so the home would be walked and its block has to surface
    // as an error that carries the short path "~".
    ClutterScanner scanner(runtimeWith(blocking({home})));
    try {
        scanner.scan({.home = home}, {});
        FAIL() << "a blocked home must fail";
    } catch (const ScanAccessError& error) {
        EXPECT_EQ(error.path(), "~");
        EXPECT_EQ(std::string(error.what()),
                  "The scan could not read ~. Enable Full Disk Access in Settings and try again.");
    }
    // The Downloads tool: no walk, so a blocked root does not matter; an explicit Downloads
    // folder that is blocked does.
    ClutterScanner downloadsOnly(runtimeWith(blocking({home + "/Desktop", home + "/Elsewhere"})));
    // Without the three walking kinds only the Downloads folder is read, and neither blocked
    // folder contains it, so even a blocked target passes.
    downloadsOnly.includeLargeFiles = downloadsOnly.includeDuplicates = downloadsOnly.includeSimilarImages = false;
    EXPECT_NO_THROW(downloadsOnly.scan({.target = home + "/Desktop", .home = home}, {}));
    // The block is on the parent, Elsewhere, but the error has to name the folder that was asked
    // for.
    downloadsOnly.downloadsRoot = home + "/Elsewhere/In";
    try {
        downloadsOnly.scan({.home = home}, {});
        FAIL() << "a blocked Downloads folder must fail";
    } catch (const ScanAccessError& error) {
        EXPECT_EQ(error.path(), "~/Elsewhere/In");
    }
}

// On a home whose user-dirs.dirs gives Downloads a localised name, the Downloads review and the
// duplicates' Downloads rule read that folder; ~/Downloads means nothing there.
TEST(ClutterScanner, TheUsersDownloadsFolderIsWhereTheDesktopKeepsIt) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    // $HOME stands in the file as literal text, as in a real user-dirs.dirs, and has to be
    // resolved by whoever reads it.
    linux.file(linux.configHome() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    const std::string downloads = linux.folder(home + "/Téléchargements");
    auto runtime = ClutterScanner::Runtime::live();
    runtime.access = [] { return ScanAccess::unrestricted(); };
    std::vector<std::string> reviewed;
    // Stands in for the real review: it notes which folder the scanner hands over and returns no
    // category. The list is captured by reference and so must outlive the scan.
    runtime.downloadsReview = [&](const std::string& folder, const std::string&, const IgnoreList&, bool,
                                  const ScanAccess&) -> std::optional<CleanCategory> {
        reviewed.push_back(folder);
        return std::nullopt;
    };
    ClutterScanner scanner(runtime);
    scanner.includeLargeFiles = scanner.includeDuplicates = scanner.includeSimilarImages = false;
    ScanContext context;
    context.home = home;
    scanner.scan(context, {});
    EXPECT_EQ(reviewed, std::vector<std::string>{downloads});
    EXPECT_TRUE(DuplicateFinder::isInDownloads(downloads + "/setup.deb", home));
    EXPECT_FALSE(DuplicateFinder::isInDownloads(home + "/Downloads/setup.deb", home));
    // The copy in the localised Downloads goes first.
    const auto decision = DuplicateKeepPolicy::decide(
        {{.path = downloads + "/report.pdf"}, {.path = home + "/Documents/report.pdf"}}, home);
    ASSERT_TRUE(decision);
    // The Documents file is passed second and comes out first, so the order is set by the decision
    // and not by the input.
    EXPECT_EQ(decision->copies.front().path, home + "/Documents/report.pdf");
    EXPECT_EQ(decision->keepRule, DuplicateKeepPolicy::Rule::outsideDownloads);
}

TEST(ClutterScanner, LargeFilesAloneWalkOnlyForLargeFiles) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string film = mac.file(home + "/Movies/Trip.mov");
    {
        // posix_fallocate reserves real blocks for 60,000,000 bytes without writing them. A file
        // merely stretched to that length would be sparse and take up almost no space on disk.
        const int fd = ::open(film.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::posix_fallocate(fd, 0, 60'000'000), 0);
        ::close(fd);
    }
    // Two identical files that a duplicate search would have to pair. With duplicates off they
    // must not show up, nor may they count as large files.
    mac.file(home + "/Documents/a.bin", contentOf(150'000, 1));
    mac.file(home + "/Documents/b.bin", contentOf(150'000, 1));
    ClutterScanner scanner(runtimeWith(ScanAccess::unrestricted()));
    scanner.includeDuplicates = scanner.includeSimilarImages = scanner.includeDownloads = false;
    Recorder recorder;
    const auto categories = scanner.scan({.home = home}, recorder.callback());
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].id, "largeFiles");
    ASSERT_EQ(categories[0].allItems().size(), 1u);
    EXPECT_EQ(categories[0].allItems()[0].paths, std::vector<std::string>{film});
    EXPECT_EQ(recorder.fixed().back(), std::make_pair(1.0, std::string()));

    // A cancelled scan ends with the cancellation error and no category.
    std::stop_source stop;
    stop.request_stop();
    // Makes the stopped token the current one for this thread; scan takes no token as an argument
    // and finds it there. The stop is requested beforehand, so the outcome does not depend on
    // timing.
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    EXPECT_THROW(scanner.scan({.home = home}, {}), concurrency::CancellationError);
}

// The duplicates of a home with hard links, copies of equal length but other content, empty
// files, links and bundles, shown as the tables a reviewer reads.
TEST(ClutterScanner, DuplicatesOfAHomeAsTables) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string report = contentOf(200'000, 1);
    const std::string photo = contentOf(300'000, 2);
    mac.file(home + "/Documents/Report.pdf", report);
    mac.file(home + "/Documents/Report copy.pdf", report);
    mac.file(home + "/Downloads/Report.pdf", report);
    mac.setTimes(home + "/Downloads/Report.pdf", 1'790'000'000);
    mac.file(home + "/Pictures/Holiday/IMG 0042.jpg", photo);
    // A second name for the same file, not a second copy: both names share one inode, so removing
    // just one of them would free no space.
    mac.hardLink(home + "/Pictures/Holiday/IMG 0042.jpg", home + "/Pictures/Album/IMG 0042.jpg");
    mac.file(home + "/Desktop/IMG 0042.jpg", photo);
    mac.setTimes(home + "/Desktop/IMG 0042.jpg", 1'600'000'000);
    // One bit differs at byte 100,000 of 200,000. Length, beginning and end match the report, so
    // only reading the middle tells the two apart.
    std::string middle = report;
    middle[100'000] ^= 1;
    mac.file(home + "/Music/same-length.pdf", middle);
    mac.file(home + "/Documents/empty-1.txt");
    mac.file(home + "/Documents/empty-2.txt");
    mac.symlink(home + "/Documents/Report.pdf", home + "/Desktop/Report link.pdf");
    mac.app(home + "/Applications", {.name = "Editor", .bundleIdentifier = "com.example.editor"});
    // Written before the bundle is copied, so that the application in Downloads has identical
    // contents throughout.
    mac.file(home + "/Applications/Editor.app/Contents/Resources/big.bin", contentOf(120'000, 3));
    std::filesystem::copy(home + "/Applications/Editor.app", home + "/Downloads/Editor.app",
                          std::filesystem::copy_options::recursive);
    mac.file(home + "/Documents/Deck.key/Index.zip", contentOf(5'000, 4));
    std::filesystem::copy(home + "/Documents/Deck.key", home + "/Desktop/Deck.key",
                          std::filesystem::copy_options::recursive);
    // Same inner file name and same 5,000 bytes in length as the other decks, but from another
    // seed, so a comparison by names and sizes alone would wrongly add it to their set.
    mac.file(home + "/Desktop/Deck 2.key/Index.zip", contentOf(5'000, 5));

    ClutterScanner scanner(runtimeWith(ScanAccess::unrestricted()));
    scanner.includeLargeFiles = scanner.includeSimilarImages = scanner.includeDownloads = false;
    Recorder recorder;
    const auto categories = scanner.scan({.home = home}, recorder.callback());
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = categories[0];

    // One line of the printed table. All fields are text, so the checks below compare exactly what
    // a reader would see.
    struct Row {
        std::string group, copy, kept, size, tags, reason;
    };
    std::vector<Row> rows;
    // Flattens the sets into rows in the order of the result. A copy is shown by its first path in
    // tilde form, and the "duplicate-keep" tag decides between keep and remove.
    for (const auto& group : category.groups) {
        for (const auto& item : group.items) {
            std::string tags;
            for (const auto& tag : item.tags) tags += (tags.empty() ? "" : ",") + tag;
            rows.push_back({group.title, ClutterScanner::tildeForm(item.paths.front(), home),
                            item.tags.count("duplicate-keep") ? "keep" : "remove", std::to_string(item.size), tags,
                            item.selectionReason.value_or("")});
        }
    }
    // The table is printed for people reading the test log; the checks use the rows and not this
    // output.
    std::printf("\n%-14s | %-36s | %-6s | %-7s | %s\n", "set", "copy", "choice", "size", "reason");
    for (const auto& row : rows) {
        std::printf("%-14s | %-36s | %-6s | %7s | %s\n", row.group.c_str(), row.copy.c_str(), row.kept.c_str(),
                    row.size.c_str(), row.reason.c_str());
    }

    // Looks a copy up by its tilde path and returns null if no set lists it, which the checks for
    // left-out files rely on. The pointers stay valid because rows is not changed after this
    // point.
    const auto findRow = [&](const std::string& copy) -> const Row* {
        for (const auto& row : rows) {
            if (row.copy == copy) return &row;
        }
        return nullptr;
    };
    // The four sets are the report, the photo, the Editor application and the two equal decks.
    ASSERT_EQ(category.groups.size(), 4u);
    // Report: the unmarked copy outside Downloads is kept.
    ASSERT_TRUE(findRow("~/Documents/Report.pdf"));
    EXPECT_EQ(findRow("~/Documents/Report.pdf")->kept, "keep");
    EXPECT_EQ(findRow("~/Documents/Report.pdf")->reason,
              "Kept by default: the other names mark them as copies of this file.");
    EXPECT_EQ(findRow("~/Documents/Report copy.pdf")->reason,
              "Suggested for removal: its name marks it as a copy of the kept file.");
    EXPECT_EQ(findRow("~/Downloads/Report.pdf")->reason,
              "Suggested for removal: this copy is in Downloads and an identical copy is kept elsewhere.");
    // The photo under two names is one copy, listed by its first path; its names go together, so
    // it counts the file's space once.
    ASSERT_TRUE(findRow("~/Pictures/Album/IMG 0042.jpg"));
    EXPECT_FALSE(findRow("~/Pictures/Holiday/IMG 0042.jpg"));
    EXPECT_EQ(findRow("~/Pictures/Album/IMG 0042.jpg")->kept, "keep");
    ASSERT_TRUE(findRow("~/Desktop/IMG 0042.jpg"));
    EXPECT_EQ(findRow("~/Pictures/Album/IMG 0042.jpg")->size, findRow("~/Desktop/IMG 0042.jpg")->size);
    // Equal length, other content; empty files; the link: none of them is in a set.
    EXPECT_FALSE(findRow("~/Music/same-length.pdf"));
    EXPECT_FALSE(findRow("~/Documents/empty-1.txt"));
    EXPECT_FALSE(findRow("~/Desktop/Report link.pdf"));
    // Bundles compared as packages: the installed application is kept; the two decks form a set.
    ASSERT_TRUE(findRow("~/Applications/Editor.app"));
    EXPECT_EQ(findRow("~/Applications/Editor.app")->reason,
              "Kept by default: this copy is installed in the Applications folder.");
    EXPECT_NE(findRow("~/Applications/Editor.app")->tags.find("package"), std::string::npos);
    ASSERT_TRUE(findRow("~/Desktop/Deck.key"));
    EXPECT_FALSE(findRow("~/Desktop/Deck 2.key"));
    // Progress: the finder's share between 0.45 and 0.65, never going back.
    double last = 0;
    // Equal neighbouring fractions are allowed; only a step backwards fails, and the message then
    // names the step.
    for (const auto& [fraction, detail] : recorder.fixed()) {
        EXPECT_GE(fraction, last) << detail;
        last = fraction;
    }
}

}  // namespace clutter_scanner_tests
}  // namespace sorvanto
