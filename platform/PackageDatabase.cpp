/*
 * Answers questions about installed packages by reading dpkg's own text files below a chosen root,
 * without running dpkg. The status file gives the packages, the ".list" files under info give
 * their paths, and the ".md5sums" files give the recorded digests. owner and verifiedOwner both go
 * through listed, which searches an index of every listed path; verifiedOwner then also compares
 * the file's digest. The index is costly, so it is shared by the whole process, one per database
 * folder, and rebuilt when the stamps of the info folder or the status file change. Most failures
 * to read come back as an empty result.
 */
#include "platform/PackageDatabase.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/Descriptor.h"
#include "platform/SystemPaths.h"

namespace sorvanto::platform {

namespace {

// The status file of a large installation is a few MB; a list or digest file far less.
constexpr std::size_t kFileLimit = 64u << 20;

// Gives the whole content or nothing, never a part. A link as the last component is refused, and
// so is anything but a regular file.
std::optional<std::string> readFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kFileLimit) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // The file may grow after its size was checked, so the limit is applied again to what was
        // really read.
        if (text.size() > kFileLimit) return std::nullopt;
    }
    return text;
}

// Calls `f` with each line, without its newline. "a\n\nb" gives "a", "" and "b"; a newline at the
// end adds no empty line. The views point into `text` and are valid only as long as it is.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// A text that changes when the file is replaced, resized or written. For a folder, adding,
// removing or renaming an entry moves its modification time. A missing path gives "-", so its
// appearing later is a change too.
std::string stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec);
}

// The package a status paragraph names, when its state is "install ok installed".
std::optional<PackageDatabase::Package> parseParagraph(const std::map<std::string, std::string>& fields) {
    // A missing field reads as empty, so only the state and the name are required.
    const auto field = [&](const char* name) -> std::string {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    // The whole state must match: a package removed with its settings kept says "deinstall ok
    // config-files" and is not counted.
    if (field("Status") != "install ok installed" || field("Package").empty()) return std::nullopt;
    PackageDatabase::Package package;
    package.name = field("Package");
    package.architecture = field("Architecture");
    package.version = field("Version");
    const std::string size = field("Installed-Size");
    // dpkg gives the size in KiB. At most 15 digits keeps both the conversion and the
    // multiplication by 1024 within 64 bits: the largest result is about 1.02e18, below 9.22e18.
    // Any other text leaves the size unset.
    if (!size.empty() && size.size() <= 15 && size.find_first_not_of("0123456789") == std::string::npos) {
        package.installedBytes = std::stoll(size) * 1024;
    }
    return package;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The folders a merged /usr links from the root ("/bin" → "usr/bin").
constexpr std::array<std::string_view, 6> kMergedFolders{"bin", "sbin", "lib", "lib32", "lib64", "libx32"};

}  // namespace

// The name is that of the ".list" file without its ending, so it may carry an architecture
// ("libc6:amd64"). It can be used as it is to find the package's other info files.
struct PackageDatabase::Index {
    // Every listed path, with the package's info-file name.
    std::unordered_map<std::string, std::string> owners;
};

PackageDatabase::PackageDatabase(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // A root of "/" is turned into an empty prefix, which gives "/var/lib/dpkg" and not
    // "//var/lib/dpkg". Another root, "/target/" for example, gives "/target/var/lib/dpkg".
    folder_ = (root_ == "/" ? std::string() : root_) + "/var/lib/dpkg";
}

PackageDatabase PackageDatabase::current() { return PackageDatabase(SystemPaths::current().root); }

bool PackageDatabase::exists() const {
    struct stat st {};
    return ::stat((folder_ + "/status").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<PackageDatabase::Package> PackageDatabase::installed() const {
    std::vector<Package> packages;
    const auto text = readFile(folder_ + "/status");
    if (!text) return packages;
    std::map<std::string, std::string> fields;
    std::string last;
    // Closes the current paragraph. Several blank lines in a row do no harm, since a paragraph
    // without fields is rejected.
    const auto finish = [&] {
        if (auto package = parseParagraph(fields)) packages.push_back(std::move(*package));
        fields.clear();
        last.clear();
    };
    forEachLine(*text, [&](std::string_view line) {
        if (trimmed(line).empty()) {
            finish();
            return;
        }
        // Only the first line of a long field is kept; a colon in a continuation line must not
        // start a field of its own.
        if (line.front() == ' ' || line.front() == '\t') return;  // a continuation of a long field
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        last = std::string(line.substr(0, colon));
        fields[last] = trimmed(line.substr(colon + 1));
    });
    // The last paragraph may end with the file instead of a blank line.
    finish();
    return packages;
}

// Takes "name" or "name:arch". "libc6:amd64" is split into "libc6" and "amd64"; without an
// architecture the first installed package of that name is returned. The status file is read again
// on each call.
std::optional<PackageDatabase::Package> PackageDatabase::package(const std::string& name) const {
    const auto colon = name.find(':');
    const std::string bare = name.substr(0, colon);
    const std::string architecture = colon == std::string::npos ? std::string() : name.substr(colon + 1);
    for (auto& package : installed()) {
        if (package.name == bare && (architecture.empty() || package.architecture == architecture)) return package;
    }
    return std::nullopt;
}

std::vector<std::string> PackageDatabase::files(const std::string& name) const {
    std::vector<std::string> paths;
    // The name becomes part of a file name, so it must not lead out of the info folder.
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') return paths;
    auto text = readFile(folder_ + "/info/" + name + ".list");
    if (!text) {
        // A package of one architecture is listed under "name:arch" when several may be installed.
        if (const auto package = this->package(name); package && name.find(':') == std::string::npos) {
            text = readFile(folder_ + "/info/" + name + ":" + package->architecture + ".list");
        }
    }
    if (!text) return paths;
    forEachLine(*text, [&](std::string_view line) {
        // Keeps absolute paths only; other lines are passed over.
        if (!line.empty() && line.front() == '/') paths.emplace_back(line);
    });
    return paths;
}

namespace {
std::atomic<std::size_t> builtIndexes{0};
}  // namespace

// Counts the builds of all databases in this process, not just of this one, which shows whether
// the cache is being used.
std::size_t PackageDatabase::indexesBuilt() { return builtIndexes.load(); }

std::shared_ptr<const PackageDatabase::Index> PackageDatabase::index() const {
    static std::mutex mutex;
    // Held while an index is built: callers that miss together (a program check looks up its
    // programs on several threads at once) wait for the one build and share it, instead of each
    // reading every file list of the system again.
    static std::mutex building;
    static std::map<std::string, std::pair<std::string, std::shared_ptr<const Index>>> cache;
    const std::string info = folder_ + "/info";
    // The stamps are taken before any list is read. If the database changes during the build, the
    // index is stored under the old stamps and the next call builds it again.
    const std::string key = stamp(info) + "/" + stamp(folder_ + "/status");
    const auto cached = [&]() -> std::shared_ptr<const Index> {
        std::lock_guard lock(mutex);
        const auto found = cache.find(folder_);
        // An entry with other stamps counts as a miss and is replaced once the new index is ready.
        // Callers still holding the old one keep it alive through their shared pointer.
        if (found != cache.end() && found->second.first == key) return found->second.second;
        return nullptr;
    };
    // This first look does not take the build lock, so a caller whose index is ready never waits
    // for another build.
    if (auto found = cached()) return found;
    std::lock_guard build(building);
    // A second look, because another thread may have finished the same index while this one waited
    // for the lock.
    if (auto found = cached()) return found;
    ++builtIndexes;
    auto index = std::make_shared<Index>();
    if (DIR* dir = ::opendir(info.c_str())) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
            const std::string package = name.substr(0, name.size() - 5);
            std::string file = info;
            file += '/';
            file += name;
            const auto text = readFile(file);
            if (!text) continue;
            forEachLine(*text, [&](std::string_view line) {
                // The first package read keeps a path that several packages list, as they do with
                // common folders. The folder is read in no fixed order, so the owner of such a
                // path is not predictable.
                if (!line.empty() && line.front() == '/') index->owners.emplace(std::string(line), package);
            });
        }
        ::closedir(dir);
    }
    std::lock_guard lock(mutex);
    cache[folder_] = {key, index};
    return index;
}

// Returns the path as the package's list spells it, together with the package. The spelling can
// differ from the one asked for: on a merged /usr, "/usr/bin/ls" may be listed as "/bin/ls".
std::optional<std::pair<std::string, std::string>> PackageDatabase::listed(const std::string& systemPath) const {
    if (systemPath.empty() || systemPath.front() != '/') return std::nullopt;
    const auto index = this->index();
    if (const auto found = index->owners.find(systemPath); found != index->owners.end()) {
        return std::pair{systemPath, found->second};
    }
    const SystemPaths paths{root_};
    for (auto folder : kMergedFolders) {
        const std::string merged = "/usr/" + std::string(folder) + "/";
        const std::string old = "/" + std::string(folder) + "/";
        std::string other;
        // The prefixes end in a slash, so "/lib/" does not match "/lib64/..." and at most one
        // folder of the list fits a path.
        if (systemPath.compare(0, merged.size(), merged) == 0) {
            other = old + systemPath.substr(merged.size());
        } else if (systemPath.compare(0, old.size(), old) == 0) {
            other = merged + systemPath.substr(old.size());
        } else {
            continue;
        }
        // Only where the old folder really is the link into /usr.
        std::array<char, 64> target{};
        const std::string link = paths.resolve("/" + std::string(folder));
        // readlink adds no terminating null, so the length it returns bounds the text. A target
        // cut off at 63 characters cannot match, as the longest accepted one, "/usr/libx32", has
        // 11.
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return std::nullopt;
        const std::string_view to(target.data(), static_cast<std::size_t>(n));
        if (to != "usr/" + std::string(folder) && to != "/usr/" + std::string(folder)) return std::nullopt;
        if (const auto found = index->owners.find(other); found != index->owners.end()) {
            return std::pair{other, found->second};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> PackageDatabase::owner(const std::string& systemPath) const {
    auto found = listed(systemPath);
    if (!found) return std::nullopt;
    return found->second;
}

// Names the owner only when the file's content still has the digest its package recorded. No
// digest file, no line for the path or an unreadable file all give nothing, so an empty result
// does not mean that the file was changed.
std::optional<std::string> PackageDatabase::verifiedOwner(const std::string& systemPath) const {
    const auto found = listed(systemPath);
    if (!found) return std::nullopt;
    const auto& [listedPath, package] = *found;
    const auto sums = readFile(folder_ + "/info/" + package + ".md5sums");
    if (!sums) return std::nullopt;
    // The digest files write paths without the leading slash, and in the package's own spelling,
    // so the listed path is used here and not the one asked for.
    const std::string_view relative = std::string_view(listedPath).substr(1);
    std::optional<std::string> recorded;
    forEachLine(*sums, [&](std::string_view line) {
        // A line is 32 hex digits, two spaces and the path, so 35 characters is the shortest
        // possible. After the first match the remaining lines are ignored.
        if (recorded || line.size() < 35 || line.substr(32, 2) != "  ") return;
        if (line.substr(34) == relative) recorded = std::string(line.substr(0, 32));
    });
    if (!recorded) return std::nullopt;
    // fileMD5 writes lower-case digits, and the comparison below is by text.
    for (auto& c : *recorded) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    std::string file;
    try {
        // The digest is taken of the path that was asked for, placed below this database's root.
        file = SystemPaths{root_}.resolve(systemPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto actual = fileMD5(file);
    if (!actual || *actual != *recorded) return std::nullopt;
    return package;
}

// Reads in pieces of 64 KiB, so unlike readFile it needs no size limit. A link as the last
// component gives nothing.
std::optional<std::string> PackageDatabase::fileMD5(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A crypto library set up without MD5 refuses here, and the caller gets nothing.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::array<unsigned char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x3f becomes "3f", and the 16 bytes of an MD5
        // digest become 32 characters.
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

const std::vector<std::string>& PackageDatabase::cacheCleanCommand() {
    static const std::vector<std::string> command = {"/usr/bin/apt-get", "clean"};
    return command;
}

// A fixed path of the running system; the root given to a database does not change it.
const std::string& PackageDatabase::downloadCacheFolder() {
    static const std::string folder = "/var/cache/apt/archives";
    return folder;
}

}  // namespace sorvanto::platform
