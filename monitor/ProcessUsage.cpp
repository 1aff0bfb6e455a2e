/*
 * Gathers per-process figures by parsing the text of /proc files. A pass lists the process
 * directories, checks the owner in each status file, then opens stat and lets parse() combine both
 * texts into a reading. The helpers return nothing for malformed text, and a process that fails at
 * any step is skipped without ending the pass. The live source is the only state kept between
 * calls; the tracing probe shares the file and field helpers but does not use it.
 */
#include "monitor/ProcessUsage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/Descriptor.h"

namespace sorvanto::monitor {

namespace {

// Reads to the end of the file instead of asking for its size first, since /proc files commonly
// report a size of 0. A read error discards what was gathered, so callers do not see a partial
// text.
std::optional<std::string> readSmall(const std::string& path) {
    platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal arriving during the read is no failure, so the read is repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return text;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > 65536) return std::nullopt;
    }
}

// The whole text must be the number: "42" parses, while "42 kB", " 42", an empty text and a value
// too large for T give nothing.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The value part of the "Name:" line of a status file, without the surrounding blanks.
std::optional<std::string_view> statusField(std::string_view status, std::string_view name) {
    std::size_t at = 0;
    while (at < status.size()) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        const std::string_view line = status.substr(at, end - at);
        // The colon right after the name rules out longer field names that merely begin with it.
        // The length test comes first so that the index stays inside the line.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            // The result is a view into the caller's text and must not outlive it.
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The n-th blank-separated word (from 0).
std::optional<std::string_view> word(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t index = 0;; ++index) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) return std::nullopt;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (index == n) return text.substr(start, i - start);
    }
}

// A "1234 kB" field in bytes; 0 when the field is missing (kernel threads have no memory).
std::optional<std::uint64_t> kilobytes(std::string_view status, std::string_view name) {
    const auto value = statusField(status, name);
    // A missing line counts as 0, but a line that is present and unreadable gives nothing, which
    // makes parse() reject the process.
    if (!value) return std::uint64_t{0};
    const auto amount = word(*value, 0);
    if (!amount) return std::nullopt;
    const auto parsed = number<std::uint64_t>(*amount);
    // Checked before multiplying, so that the product cannot wrap. "1234 kB" becomes 1263616; the
    // unit word itself is not examined.
    if (!parsed || *parsed > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *parsed * 1024;
}

std::optional<std::uint64_t> effectiveUser(std::string_view status) {
    const auto value = statusField(status, "Uid");
    if (!value) return std::nullopt;
    // The Uid line lists the real, effective, saved and file-system ids in that order, so word 1
    // is the effective one: "1000 0 0 0" gives 0.
    const auto id = word(*value, 1);
    if (!id) return std::nullopt;
    return number<std::uint64_t>(*id);
}

}  // namespace

namespace ProcessUsage {

std::optional<Source> Source::live() {
    // Initialised on the first call, and safely so when threads race. A failure is kept as well:
    // if the boot time cannot be read then, later calls also return nothing.
    static const std::optional<Source> source = []() -> std::optional<Source> {
        Source live;
        const auto boot = readBootTime(live.roots);
        if (!boot || *boot < 0) return std::nullopt;
        live.bootTime = *boot;
        live.ticksPerSecond = std::max(::sysconf(_SC_CLK_TCK), 1L);
        return live;
    }();
    return source;
}

std::uint64_t ticksToNanoseconds(std::uint64_t ticks, long ticksPerSecond) {
    constexpr std::uint64_t kBillion = 1'000'000'000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const auto rate = static_cast<std::uint64_t>(std::max(ticksPerSecond, 1L));
    // Multiplying first keeps fractions of a second: 250 ticks at 100 per second give 2500000000.
    // Larger counts are divided first, which loses the part second but avoids overflow.
    if (ticks <= kMax / kBillion) return ticks * kBillion / rate;
    const std::uint64_t whole = ticks / rate;
    if (whole > kMax / kBillion) return kMax;
    return whole * kBillion;
}

std::optional<Reading> parse(pid_t pid, const std::string& stat, const std::string& status, uid_t uid,
                             const Source& source) {
    if (pid <= 0) return std::nullopt;
    const auto user = effectiveUser(status);
    if (!user || *user != uid) return std::nullopt;
    const auto times = parseProcessStat(pid, stat);
    if (!times) return std::nullopt;
    const auto anonymous = kilobytes(status, "RssAnon");
    const auto swapped = kilobytes(status, "VmSwap");
    if (!anonymous || !swapped) return std::nullopt;

    const auto rate = static_cast<std::uint64_t>(std::max(source.ticksPerSecond, 1L));
    Reading reading;
    reading.pid = pid;
    // Whole seconds and leftover ticks are converted separately, so the full tick count is not
    // multiplied by a million. At 100 ticks per second, 12345 ticks add 123000000 and 450000
    // microseconds to the boot time.
    reading.started = static_cast<std::uint64_t>(std::max<std::int64_t>(source.bootTime, 0)) * 1'000'000 +
                      (times->startTicks / rate) * 1'000'000 + (times->startTicks % rate) * 1'000'000 / rate;
    reading.cpuNanoseconds = ticksToNanoseconds(times->cpuTicks, source.ticksPerSecond);
    // The comparison subtracts because the sum itself could wrap; a total that does not fit
    // becomes the largest value.
    reading.footprint = *anonymous > std::numeric_limits<std::uint64_t>::max() - *swapped
                            ? std::numeric_limits<std::uint64_t>::max()
                            : *anonymous + *swapped;
    return reading;
}

std::vector<Reading> readAll(uid_t uid, const Source& source) {
    std::vector<Reading> readings;
    DIR* stream = ::opendir(source.roots.proc.c_str());
    if (!stream) return readings;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    for (;;) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
        const struct dirent* entry = ::readdir(stream);
        if (!entry) break;
        // Entries such as "self" or "meminfo" are not numbers and drop out here.
        const auto pid = number<pid_t>(entry->d_name);
        if (!pid || *pid <= 0) continue;
        const std::string base = source.roots.proc + "/" + entry->d_name;
        // The status first: another user's process is read no further.
        const auto status = readSmall(base + "/status");
        // A process can end between the listing and this read, so a missing file is an ordinary
        // case.
        if (!status) continue;
        const auto user = effectiveUser(*status);
        if (!user || *user != uid) continue;
        const auto stat = readSmall(base + "/stat");
        if (!stat) continue;
        if (auto reading = parse(*pid, *stat, *status, uid, source)) readings.push_back(*reading);
    }
    return readings;
}

std::vector<Reading> readAll(uid_t uid) {
    const auto source = Source::live();
    if (!source) return {};
    return readAll(uid, *source);
}

}  // namespace ProcessUsage

namespace AppResponsiveness {

// The result is false or unknown and does not become true. "TracerPid: 812" gives false; a tracer
// of 0, an unreadable status file or a missing field gives unknown.
std::optional<bool> isUnresponsive(pid_t pid, const SystemRoots& roots) {
    if (pid <= 0) return std::nullopt;
    const auto status = readSmall(roots.proc + "/" + std::to_string(pid) + "/status");
    if (status) {
        const auto tracer = statusField(*status, "TracerPid");
        if (tracer) {
            const auto id = number<long>(*tracer);
            if (id && *id != 0) return false;
        }
    }
    return std::nullopt;
}

bool canDetect() { return false; }

}  // namespace AppResponsiveness

}  // namespace sorvanto::monitor
