/*
 * Picks the files of a path to match against YARA rules, sorts them into programs, scripts and
 * others, and reads file bytes within a size limit. For a folder, targets() walks the entries,
 * asks kind() about those of acceptable size, and then spends the byte budget on the candidates it
 * gathered. The evaluator slot is the only mutable state shared between calls, and a mutex guards
 * each access to it.
 */
#include "modules/protection/engine/ThreatYara.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "model/FileWalker.h"
#include "modules/protection/engine/YaraXEngine.h"
#include "platform/Descriptor.h"

namespace sorvanto::ThreatYara {

namespace {

// Each number stands next to its byte-swapped twin, because kind() builds its value with the
// file's first byte on top. A file that starts CF FA ED FE gives 0xCFFAEDFE and matches whatever
// its own byte order.
constexpr std::array<std::uint32_t, 8> kProgramMagics{0xFEEDFACE, 0xCEFAEDFE, 0xFEEDFACF, 0xCFFAEDFE,
                                                      0xCAFEBABE, 0xBEBAFECA, 0xCAFEBABF, 0xBFBAFECA};

std::mutex& engineMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ThreatYaraEvaluating>& engineSlot() {
    // Filled with the shared engine on first use. Callers hold engineMutex() for as long as they
    // use the reference.
    static std::shared_ptr<ThreatYaraEvaluating> slot = YaraXEngine::shared();
    return slot;
}

int openForReading(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail when the last path component is a symbolic link.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

std::string lowerExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension: ".sh" gives an empty string,
    // while "run.tar.SH" gives "sh".
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace

const std::set<std::string>& scriptExtensions() {
    static const std::set<std::string> extensions{"applescript", "sh", "command", "zsh", "bash", "py", "js", "jxa"};
    return extensions;
}

std::shared_ptr<ThreatYaraEvaluating> engine() {
    std::lock_guard lock(engineMutex());
    // The caller gets its own copy of the pointer, so an evaluator in use stays alive even if
    // another is installed meanwhile.
    return engineSlot();
}

void installEngine(std::shared_ptr<ThreatYaraEvaluating> evaluator) {
    std::lock_guard lock(engineMutex());
    engineSlot() = std::move(evaluator);
}

Kind kind(const std::string& path) {
    Kind result = Kind::other;
    bool decided = false;
    {
        platform::Descriptor fd(openForReading(path));
        if (fd.get() < 0) return Kind::other;
        std::array<std::uint8_t, 8> buffer{};
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n >= 4) {
            const std::uint32_t magic = (std::uint32_t(buffer[0]) << 24) | (std::uint32_t(buffer[1]) << 16) |
                                        (std::uint32_t(buffer[2]) << 8) | std::uint32_t(buffer[3]);
            for (auto value : kProgramMagics) {
                if (magic == value) return Kind::program;
            }
        }
        if (n >= 2) {
            // The two bytes are "#!", the start of an interpreter line.
            if (buffer[0] == 0x23 && buffer[1] == 0x21) {
                result = Kind::script;
                decided = true;
            } else if (n >= 7 && std::memcmp(buffer.data(), "FasdUAS", 7) == 0) {
                result = Kind::script;
                decided = true;
            } else if (n >= 8 && std::memcmp(buffer.data(), "JsOsaDAS", 8) == 0) {
                result = Kind::script;
                decided = true;
            }
        }
    }
    // The extension counts only when the first bytes settled nothing: "notes.txt" starting with
    // "#!" is a script, and so is an empty "run.py". A file that could not be opened never gets
    // this far.
    if (decided) return result;
    return scriptExtensions().count(lowerExtension(path)) ? Kind::script : Kind::other;
}

std::optional<std::vector<std::uint8_t>> readWhole(const std::string& path, std::int64_t limit, bool followFinalLink) {
    platform::Descriptor fd(followFinalLink ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                                            : openForReading(path));
    if (fd.get() < 0) return std::nullopt;
    // Type and size are taken from the open descriptor, so they describe the file being read even
    // if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit || st.st_size < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    // A read may return less than was asked for, so the loop continues until the size seen by
    // fstat is filled. Bytes appended after that are not read.
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // What was read is not kept in the system's cache (scans read many files once).
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Cuts off the zero-filled tail that remains when the file ended early.
    bytes.resize(filled);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> contents(const std::string& path, std::int64_t limit) {
    return readWhole(path, limit, false);
}

std::vector<Target> targets(const std::string& path, std::int64_t byteLimit, std::int64_t budget,
                            std::int64_t fileLimit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) {
        // A lone file has to fit both limits, and fileLimit plays no part.
        if (st.st_size > byteLimit || st.st_size > budget) return {};
        return {Target{path, kind(path)}};
    }
    if (!S_ISDIR(st.st_mode)) return {};

    struct Candidate {
        std::string path;
        Kind kind;
        std::int64_t size;
    };
    std::vector<Candidate> inMacOS;
    std::vector<Candidate> others;
    std::int64_t count = 0;
    FileWalker::walk(path, false, [&](const FileWalker::Entry& entry) {
        // Every entry the walk reports counts, folders and skipped files included. With a limit of
        // 3, the fourth entry ends the walk, and the candidates found so far are still used.
        if (++count > fileLimit) return FileWalker::Decision::stop;
        if (!entry.isRegularFile) return FileWalker::Decision::proceed;
        if (entry.logicalSize <= 0 || entry.logicalSize > byteLimit) return FileWalker::Decision::proceed;
        // Opens the file, so it comes after the size tests that need only the walked entry.
        const Kind k = kind(entry.path);
        if (k == Kind::other) return FileWalker::Decision::proceed;
        auto& list = entry.path.find("/Contents/MacOS/") != std::string::npos ? inMacOS : others;
        list.push_back(Candidate{entry.path, k, entry.logicalSize});
        return FileWalker::Decision::proceed;
    });
    std::vector<Target> taken;
    std::int64_t remaining = budget;
    for (const auto* list : {&inMacOS, &others}) {
        for (const auto& candidate : *list) {
            // A candidate that does not fit is passed over without ending the search. With a
            // budget of 10 and sizes 6, 5 and 4, the first and third are taken.
            if (candidate.size > remaining) continue;
            remaining -= candidate.size;
            taken.push_back(Target{candidate.path, candidate.kind});
        }
    }
    return taken;
}

}  // namespace sorvanto::ThreatYara
