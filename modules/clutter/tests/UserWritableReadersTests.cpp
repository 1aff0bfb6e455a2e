// Every reader of a file that the user's own processes can write, met with what such a process
// can put in the file's place: a pipe (which would hold an open for ever), a huge sparse file
// (which costs nothing to make and gigabytes to read or copy) and a link to a file elsewhere.
// Each reader answers at once as if the file were missing or damaged, and reads nothing through
// the link. Each case runs in a fresh process of its own with its own bounds (an alarm, a data
// and a file-size limit, and the memory it took counted): a reader that blocks, reads the whole
// file or copies it ends or fails that process, and the case fails instead of the test hanging.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "kit/BlurDiskCache.h"
#include "model/StatsStore.h"
#include "modules/cleanup/EvolutionMail.h"
#include "modules/clutter/DownloadSources.h"
#include "modules/clutter/FileTypes.h"
#include "platform/LoginItemService.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto {
namespace {

using testsupport::FakeLinux;

enum class Planted { regular, pipe, sparse, link };

const char* nameOf(Planted planted) {
    switch (planted) {
        case Planted::regular:
            return "the file itself";
        case Planted::pipe:
            return "a pipe";
        case Planted::sparse:
            return "a huge sparse file";
        case Planted::link:
            return "a link to a file elsewhere";
    }
    return "";
}

struct Reader {
    const char* name;
    std::function<std::string(const FakeLinux&)> path;
    // What a file the reader would take in holds (read through a link, it would show).
    std::string contents;
    std::uint64_t sparseSize;
    // Reads, and says whether the planted file was left unread.
    std::function<bool(const std::string& path)> leftUnread;
};

constexpr std::uint64_t kOneAndAHalfGigabytes = 1'500'000'000ULL;
constexpr std::uint64_t kFourGibibytes = 4ULL << 30;

bool plantedTypeKnown() {
    return FileTypes::typeOf("svtest").has_value() ||
           FileTypes::conforms("application/x-svtest", FileTypes::Family::pdf) ||
           FileTypes::conforms("application/x-svtest", FileTypes::Family::presentation);
}

Reader mimeFile(const char* name, const char* file, std::string contents) {
    return {name, [file](const FakeLinux& linux) { return linux.dataHome() + "/mime/" + file; }, std::move(contents),
            kOneAndAHalfGigabytes, [](const std::string&) { return !plantedTypeKnown(); }};
}

// The history is read from a private copy: a file left unread is one that was never copied.
Reader browserDatabase(const char* name, const char* side) {
    return {name,
            [side](const FakeLinux& linux) { return linux.inHome(".mozilla/firefox/a.default/places.sqlite") + side; },
            "SQLite format 3", kFourGibibytes,
            [side](const std::string& path) {
                const std::string database = path.substr(0, path.size() - std::string(side).size());
                if (database != path) std::ofstream{database};
                SQLiteSnapshot::Options options;
                options.temporaryDirectory = std::filesystem::path(path).parent_path() / "copies";
                std::filesystem::create_directory(options.temporaryDirectory);
                bool copied = false;
                options.inspect = [&](const std::string& folder) {
                    copied = std::filesystem::exists(folder + "/" + std::filesystem::path(path).filename().string());
                };
                SQLiteSnapshot::query(database, "SELECT name FROM sqlite_master", 1, options);
                return !copied;
            }};
}

// A picture worth a blur cache entry, its key and the entry stored for it.
QImage cachedPicture() {
    QImage picture(256, 256, QImage::Format_RGBA8888_Premultiplied);
    picture.fill(QColor(40, 80, 120, 255));
    return picture;
}
std::string cachedKey() {
    const std::string saved = BlurDiskCache::folder();
    BlurDiskCache::setFolder("/nonexistent");
    const std::string key = BlurDiskCache::keyOf(cachedPicture(), 12).value_or("");
    BlurDiskCache::setFolder(saved);
    return key;
}
std::string cachedEntry() {
    testsupport::TemporaryFolder folder("blur-entry");
    const std::string saved = BlurDiskCache::folder();
    BlurDiskCache::setFolder(folder.path());
    BlurDiskCache::store(cachedKey(), cachedPicture());
    BlurDiskCache::setFolder(saved);
    std::ifstream input(folder.path() + "/" + cachedKey() + ".blur", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> table{
        {"the login item entry", [](const FakeLinux& linux) { return linux.autostartFolder() + "/sorvanto.desktop"; },
         "[Desktop Entry]\nType=Application\nName=Sorvanto\nExec=/bin/true\n", kOneAndAHalfGigabytes,
         [](const std::string& path) {
             const std::string folder = std::filesystem::path(path).parent_path();
             const auto manager =
                 platform::LoginItemService::service({"sorvanto.desktop", "Sorvanto", "/bin/true"}, folder);
             return manager.status() != platform::ServiceManager::Status::enabled;
         }},
        {"the settings file", [](const FakeLinux& linux) { return linux.configHome() + "/sorvanto/settings.plist"; },
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Planted</key>"
         "<string>yes</string></dict></plist>\n",
         kOneAndAHalfGigabytes,
         [](const std::string& path) {
             platform::UserDefaults defaults(path);
             return !defaults.stringValue("Planted").has_value();
         }},
        {"the activity record", [](const FakeLinux& linux) { return linux.dataHome() + "/sorvanto/activity.json"; },
         R"({"firstLaunch": 12345, "events": []})", kOneAndAHalfGigabytes,
         [](const std::string& path) {
             StatsStore store(std::filesystem::path(path).parent_path().string());
             return store.firstLaunch() != dateFromReferenceSeconds(12345);
         }},
        mimeFile("the file type globs", "globs2", "50:application/x-svtest:*.svtest\n"),
        mimeFile("the file type hierarchy", "subclasses", "application/x-svtest application/pdf\n"),
        mimeFile("the file type aliases", "aliases", "application/x-svtest application/pdf\n"),
        mimeFile("the file type icons", "generic-icons", "application/x-svtest:x-office-presentation\n"),
        {"a mail message", [](const FakeLinux& linux) { return linux.cacheHome() + "/evolution/mail/1a2b/cur/m1"; },
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: attachment; "
         "filename=\"planted.pdf\"\n\nbody\n--b--\n",
         kOneAndAHalfGigabytes,
         [](const std::string& path) {
             const auto names = EvolutionMail::attachmentNames(path);
             return !names || std::find(names->begin(), names->end(), "planted.pdf") == names->end();
         }},
        {"a blur cache entry",
         [](const FakeLinux& linux) { return linux.cacheHome() + "/sorvanto/blur/" + cachedKey() + ".blur"; },
         cachedEntry(), kOneAndAHalfGigabytes,
         [](const std::string& path) {
             BlurDiskCache::setFolder(std::filesystem::path(path).parent_path());
             QImage picture = cachedPicture();
             return !BlurDiskCache::load(cachedKey(), picture);
         }},
        browserDatabase("a browser's download history", ""),
        browserDatabase("a browser's download history log", "-wal"),
    };
    return table;
}

constexpr const char* kRowVariable = "SORVANTO_READER_ROW";
const std::string kHandedOverPrefix = "SORVANTO_READER_ENV_";

// In the fresh process a case runs in: reads once, and ends the process with what it found.
[[noreturn]] void runRow(const std::string& row) {
    const auto colon = row.find(':');
    const std::size_t index = std::stoul(row.substr(0, colon));
    const std::string path = row.substr(colon + 1);
    std::vector<std::pair<std::string, std::string>> handedOver;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind(kHandedOverPrefix, 0) != 0 || text.find('=') == std::string::npos) continue;
        const auto equals = text.find('=');
        handedOver.emplace_back(text.substr(kHandedOverPrefix.size(), equals - kHandedOverPrefix.size()),
                                text.substr(equals + 1));
    }
    for (const auto& [name, value] : handedOver) ::setenv(name.c_str(), value.c_str(), 1);
    if (const char* home = std::getenv("HOME")) platform::setCurrentUserHome(std::string(home));
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    bool unread = false;
    try {
        unread = readers().at(index).leftUnread(path);
    } catch (const std::exception&) {
        ::_exit(3);
    }
    // A reader that swallows its own failure to allocate still shows in what it took.
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (after.ru_maxrss - before.ru_maxrss > 128 * 1024) ::_exit(4);
    ::_exit(unread ? 0 : 2);
}

// Runs a case in a fresh process of this test program (nothing read earlier in this process is
// remembered there), in the home's environment and bounded in time, memory and the size of what
// it writes: "" when the reader left the file unread, else what ended it.
std::string runBounded(const FakeLinux& linux, std::size_t index, const std::string& path) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const pid_t child = ::fork();
    if (child == 0) {
        // The test program's start points HOME and the base folders at a home of its own: the
        // fake home's are handed over apart and set after it.
        for (const auto& [name, value] : linux.environment())
            ::setenv((kHandedOverPrefix + name).c_str(), value.c_str(), 1);
        ::setenv(kRowVariable, (std::to_string(index) + ":" + path).c_str(), 1);
        const rlimit data{768ULL << 20, 768ULL << 20};
        const rlimit written{64ULL << 20, 64ULL << 20};
        ::setrlimit(RLIMIT_DATA, &data);
        ::setrlimit(RLIMIT_FSIZE, &written);
        ::alarm(10);  // kept across the exec
        const std::string filter = "--gtest_filter=UserWritableReaders.*";
        char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        ::execv(self.c_str(), arguments);
        ::_exit(127);
    }
    if (child < 0) return "no child";
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + ::strsignal(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
        case 0:
            return "";
        case 2:
            return "read the planted file";
        case 3:
            return "threw";
        case 4:
            return "took more than 128 MiB";
        default:
            return "exit " + std::to_string(WEXITSTATUS(status));
    }
}

TEST(UserWritableReaders, NoPipeHugeFileOrLinkInAFilesPlaceIsWaitedOnReadWholeOrFollowed) {
    if (const char* row = std::getenv(kRowVariable)) runRow(row);
    for (std::size_t index = 0; index < readers().size(); ++index) {
        const Reader& reader = readers()[index];
        // The file itself is read (so that the other cases show a refusal, not a reader that
        // never looks); nothing else is.
        for (const Planted planted : {Planted::regular, Planted::pipe, Planted::sparse, Planted::link}) {
            SCOPED_TRACE(std::string(reader.name) + " as " + nameOf(planted));
            FakeLinux linux;
            const std::string path = reader.path(linux);
            linux.folder(std::filesystem::path(path).parent_path());
            switch (planted) {
                case Planted::regular:
                    linux.file(path, reader.contents);
                    break;
                case Planted::pipe:
                    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    break;
                case Planted::sparse:
                    linux.file(path);
                    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(reader.sparseSize)), 0);
                    break;
                case Planted::link:
                    linux.symlink(
                        linux.file(linux.inHome("elsewhere/" + std::filesystem::path(path).filename().string()),
                                   reader.contents),
                        path);
                    break;
            }
            const std::string outcome = runBounded(linux, index, path);
            EXPECT_EQ(outcome, planted == Planted::regular ? "read the planted file" : "");
        }
    }
}

}  // namespace
}  // namespace sorvanto
