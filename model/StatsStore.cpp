#include "model/StatsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/ModelLog.h"
#include "platform/OwnFolders.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFile.h"
#include "platform/BoundedJson.h"
#include "platform/JsonWriter.h"
#include "platform/UserHome.h"
#include "platform/Uuid.h"

namespace sorvanto {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kThirtyDays{2'592'000};
// The history grows by one event per recorded run and nothing removes events. A heavy user
// records some twenty runs a day: 100,000 events is more than thirteen years of them. The largest
// event this store writes is under 256 bytes (a 36-character id, two numbers of up to 24
// characters, a 64-bit byte count, the longest module, activity and storage names, the seven
// keys), so a real file stays under 100,000 x 256 bytes beside its few scan dates and findings.
// Parsed, an event is 15 items (its object, seven keys, seven values). A file past either bound
// is not one this store wrote: it is moved aside as a damaged one, and a file of empty objects
// within the size bound never grows a tree some forty times its size.
constexpr std::size_t kLargestHistory = 100'000;
constexpr std::size_t kLargestEventBytes = 256;
constexpr off_t kLargestReadableFile = kLargestHistory * kLargestEventBytes + 64 * 1024;
constexpr platform::BoundedJson::Limits kHistoryJsonLimits{.items = kLargestHistory * 16 + 4096, .depth = 16};
// Time points hold nanoseconds in 64 bits, about 292 years either side of 1970. Dates beyond
// this (only a damaged file holds them) do not decode.
constexpr double kLargestUnixSeconds = 9.0e9;

std::optional<Date> dateFrom(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    double seconds = value.get<double>();
    if (!std::isfinite(seconds) || std::fabs(seconds + kReferenceDateUnixSeconds) > kLargestUnixSeconds)
        return std::nullopt;
    return dateFromReferenceSeconds(seconds);
}

std::optional<std::int64_t> int64From(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part ("5.0") still counts.
        double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<ActivityEvent> eventFrom(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* id = member(value, "id");
    const Json* date = member(value, "date");
    const Json* module = member(value, "module");
    const Json* activity = member(value, "activity");
    const Json* bytes = member(value, "bytes");
    const Json* storage = member(value, "storage");
    const Json* secondsSaved = member(value, "secondsSaved");
    if (!id || !date || !module || !activity || !bytes || !storage || !secondsSaved) return std::nullopt;
    if (!id->is_string() || !module->is_string() || !activity->is_string() || !storage->is_string() ||
        !secondsSaved->is_number())
        return std::nullopt;

    // UUID text reads in either case; it is written upper-case.
    std::string identifier = id->get<std::string>();
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!platform::Uuid::isValid(identifier)) return std::nullopt;

    auto when = dateFrom(*date);
    auto kind = moduleKindFromRaw(module->get<std::string>());
    auto count = int64From(*bytes);
    auto storageKind = storageKindFromRaw(storage->get<std::string>());
    if (!when || !kind || !count || !storageKind) return std::nullopt;

    ActivityEvent event;
    event.id = std::move(identifier);
    event.date = *when;
    event.module = *kind;
    event.activity = activity->get<std::string>();
    event.bytes = *count;
    event.storage = *storageKind;
    event.secondsSaved = secondsSaved->get<double>();
    return event;
}

int countFrom(const Json* value) {
    if (!value) return 0;
    auto count = int64From(*value);
    if (!count || *count < 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(*count, std::numeric_limits<int>::max()));
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

StatsStore::FileRead readWholeFile(const std::string& path) {
    using Status = StatsStore::FileRead::Status;
    StatsStore::FileRead result;
    // Never waits on a pipe in the file's place nor reads through a link: such a file is one
    // that cannot be read, kept as it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            logging::warning(logging::model, "the activity record {} cannot be opened: {}", path,
                             std::generic_category().message(error));
        result.status = (error == ENOENT || error == ENOTDIR) ? Status::missing : Status::failed;
        result.error = error;
        return result;
    }
    struct stat info {};
    int failure = 0;
    if (::fstat(fd, &info) != 0) {
        failure = errno;
    } else if (S_ISDIR(info.st_mode)) {
        failure = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        failure = EINVAL;
    } else if (info.st_size > kLargestReadableFile) {
        failure = EFBIG;
    } else if (auto bytes = platform::BoundedFile::readOpen(fd, static_cast<std::size_t>(kLargestReadableFile))) {
        result.bytes = std::move(*bytes);
    } else {
        failure = errno;
    }
    ::close(fd);
    if (failure == EFBIG) {
        logging::warning(logging::model, "the activity record {} is larger than any this application writes ({} bytes)",
                         path, kLargestReadableFile);
        result.status = Status::tooLarge;
        result.error = failure;
        return result;
    }
    if (failure != 0) {
        logging::warning(logging::model, "the activity record {} cannot be read: {}", path,
                         std::generic_category().message(failure));
        result.status = Status::failed;
        result.error = failure;
        result.bytes.clear();
        return result;
    }
    result.status = Status::read;
    return result;
}

// Renames without replacing anything already at `to`.
bool renameNoReplace(const std::string& from, const std::string& to, int& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS) return false;
    // File systems without exclusive renames: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::optional<std::string> moveDamagedFileAside(const std::string& path, Date now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string base = path + ".damaged-" + stamp;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
        int error = 0;
        if (renameNoReplace(path, candidate, error)) return candidate;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

StatsStore::Runtime StatsStore::Runtime::live() {
    Runtime runtime;
    runtime.readFile = readWholeFile;
    runtime.writeFile = [](const std::string& path, std::string_view bytes) {
        platform::AtomicFile::write(path, bytes);
    };
    runtime.moveAside = moveDamagedFileAside;
    runtime.dataDirectory = []() -> std::optional<std::string> {
        auto home = platform::currentUserHome();
        if (!home) return std::nullopt;
        return platform::OwnFolders::data(*home);
    };
    runtime.createDirectories = [](const std::string& path) {
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
    };
    runtime.newIdentifier = [] { return platform::Uuid::make(); };
    return runtime;
}

StatsStore::StatsStore(std::optional<std::string> directory, Runtime runtime) : runtime_(std::move(runtime)) {
    firstLaunch_ = now();

    std::string folder;
    if (directory) {
        folder = *directory;
    } else if (auto data = runtime_.dataDirectory ? runtime_.dataDirectory() : std::nullopt) {
        folder = *data;
        if (runtime_.createDirectories) runtime_.createDirectories(folder);
    } else {
        return;  // no place for a file: the history lives in memory only
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    fileURL_ = (folder == "/" ? std::string() : folder) + "/" + kFileName;

    FileRead read = runtime_.readFile(fileURL_);
    switch (read.status) {
        case FileRead::Status::missing:
            save();
            return;
        case FileRead::Status::failed:
            // Perhaps a passing fault: keep the file and try again at the first save.
            fileUnread_ = true;
            return;
        case FileRead::Status::tooLarge:
        case FileRead::Status::read:
            break;
    }
    if (auto stored = read.status == FileRead::Status::read ? decode(read.bytes) : std::nullopt) {
        // The dropped events stay in the file until the next save rewrites it.
        firstLaunch_ = stored->firstLaunch;
        events_ = std::move(stored->events);
        scanDates_ = std::move(stored->scanDates);
        if (stored->findings) adoptFindings(*stored->findings);
        return;
    }
    if (runtime_.moveAside && runtime_.moveAside(fileURL_, now())) {
        save();
    } else {
        fileUnread_ = true;
    }
}

StatsStore& StatsStore::shared() {
    static StatsStore store;
    return store;
}

Date StatsStore::now() const { return runtime_.clock->now(); }

std::optional<StatsStore::Stored> StatsStore::decode(std::string_view bytes) {
    auto parsed = platform::BoundedJson::parse(bytes, kHistoryJsonLimits);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& root = *parsed;

    const Json* firstLaunch = member(root, "firstLaunch");
    const Json* events = member(root, "events");
    if (!firstLaunch || !events || !events->is_array()) return std::nullopt;
    auto firstLaunchDate = dateFrom(*firstLaunch);
    if (!firstLaunchDate) return std::nullopt;

    Stored stored;
    stored.firstLaunch = *firstLaunchDate;
    if (const Json* scanDates = member(root, "scanDates"); scanDates && !scanDates->is_null()) {
        if (!scanDates->is_object()) return std::nullopt;
        for (const auto& [activity, value] : scanDates->items()) {
            auto date = dateFrom(value);
            if (!date) return std::nullopt;
            stored.scanDates[activity] = *date;
        }
    }
    // Each event decodes on its own: one damaged event costs only itself.
    for (const auto& element : *events) {
        if (auto event = eventFrom(element)) stored.events.push_back(std::move(*event));
    }
    // The findings are a convenience beside the history: a damaged block leaves them unknown
    // and never costs the history itself.
    if (const Json* findings = member(root, "findings"); findings && findings->is_object()) {
        Findings read;
        read.pendingThreats = countFrom(member(*findings, "pendingThreats"));
        read.outdatedApps = countFrom(member(*findings, "outdatedApps"));
        if (const Json* sizes = member(*findings, "lastFindings"); sizes && sizes->is_object()) {
            for (const auto& [module, value] : sizes->items()) {
                auto kind = moduleKindFromRaw(module);
                auto bytes = int64From(value);
                if (kind && bytes) read.lastFindings[*kind] = *bytes;
            }
        }
        stored.findings = std::move(read);
    }
    return stored;
}

std::string StatsStore::encode(const Stored& stored) {
    Json events = Json::array();
    for (const auto& event : stored.events) {
        events.push_back(Json{
            {"id", event.id},
            {"date", secondsSinceReferenceDate(event.date)},
            {"module", toRaw(event.module)},
            {"activity", event.activity},
            {"bytes", event.bytes},
            {"storage", toRaw(event.storage)},
            {"secondsSaved", event.secondsSaved},
        });
    }
    Json scanDates = Json::object();
    for (const auto& [activity, date] : stored.scanDates) scanDates[activity] = secondsSinceReferenceDate(date);
    Json root = Json::object();
    root["firstLaunch"] = secondsSinceReferenceDate(stored.firstLaunch);
    root["events"] = std::move(events);
    root["scanDates"] = std::move(scanDates);
    if (stored.findings) {
        Json sizes = Json::object();
        for (const auto& [module, bytes] : stored.findings->lastFindings) sizes[toRaw(module)] = bytes;
        root["findings"] = Json{{"pendingThreats", stored.findings->pendingThreats},
                                {"outdatedApps", stored.findings->outdatedApps},
                                {"lastFindings", std::move(sizes)}};
    }
    platform::JsonWriter::Options options;
    options.escapeSlashes = true;
    return platform::JsonWriter::write(root, options);
}

bool StatsStore::settleUnreadFile() {
    FileRead read = runtime_.readFile(fileURL_);
    switch (read.status) {
        case FileRead::Status::missing:
            fileUnread_ = false;
            return true;
        case FileRead::Status::failed:
            return false;
        case FileRead::Status::tooLarge:
        case FileRead::Status::read:
            break;
    }
    auto stored = read.status == FileRead::Status::read ? decode(read.bytes) : std::nullopt;
    if (!stored) {
        if (!runtime_.moveAside || !runtime_.moveAside(fileURL_, now())) return false;
        fileUnread_ = false;
        return true;
    }
    fileUnread_ = false;
    // The file holds the older history; what this process recorded since comes after it, and
    // its scan dates are the later ones.
    Date previousFirstLaunch = firstLaunch_;
    firstLaunch_ = stored->firstLaunch;
    std::vector<ActivityEvent> merged = std::move(stored->events);
    merged.insert(merged.end(), events_.begin(), events_.end());
    bool eventsChanged = merged.size() != events_.size();
    events_ = std::move(merged);
    std::map<std::string, Date> scanDates = std::move(stored->scanDates);
    for (const auto& [activity, date] : scanDates_) scanDates[activity] = date;
    bool scanDatesChanged = scanDates != scanDates_;
    scanDates_ = std::move(scanDates);
    // What a scan of this process reported is newer than anything in the file.
    if (stored->findings && !findingsKnown_) {
        Findings previous{lastFindings_, pendingThreats_, outdatedApps_};
        adoptFindings(*stored->findings);
        if (lastFindings_ != previous.lastFindings) notify(Property::lastFindings);
        if (pendingThreats_ != previous.pendingThreats) notify(Property::pendingThreats);
        if (outdatedApps_ != previous.outdatedApps) notify(Property::outdatedApps);
    }

    if (firstLaunch_ != previousFirstLaunch) notify(Property::firstLaunch);
    if (eventsChanged) notify(Property::events);
    if (scanDatesChanged) notify(Property::scanDates);
    return true;
}

void StatsStore::save() {
    if (fileURL_.empty()) return;
    if (fileUnread_ && !settleUnreadFile()) return;  // never write over a history not yet read
    try {
        std::optional<Findings> findings;
        if (findingsKnown_) findings = Findings{lastFindings_, pendingThreats_, outdatedApps_};
        runtime_.writeFile(fileURL_, encode(Stored{firstLaunch_, events_, scanDates_, std::move(findings)}));
    } catch (const std::exception& error) {
        // The values stay in memory and the next save writes them all.
        logging::warning(logging::model, "the statistics could not be saved: {}", error.what());
    }
}

void StatsStore::adoptFindings(const Findings& findings) {
    lastFindings_ = findings.lastFindings;
    pendingThreats_ = findings.pendingThreats;
    outdatedApps_ = findings.outdatedApps;
    findingsKnown_ = true;
}

void StatsStore::findingsChanged(std::optional<Property> property) {
    if (!property && findingsKnown_) return;
    findingsKnown_ = true;
    if (property) notify(*property);
    save();
}

void StatsStore::setLastFindings(std::map<ModuleKind, std::int64_t> findings) {
    bool changed = findings != lastFindings_;
    lastFindings_ = std::move(findings);
    findingsChanged(changed ? std::optional(Property::lastFindings) : std::nullopt);
}

void StatsStore::setLastFindings(ModuleKind module, std::int64_t bytes) {
    auto it = lastFindings_.find(module);
    bool changed = it == lastFindings_.end() || it->second != bytes;
    lastFindings_[module] = bytes;
    findingsChanged(changed ? std::optional(Property::lastFindings) : std::nullopt);
}

void StatsStore::setPendingThreats(int count) {
    bool changed = count != pendingThreats_;
    pendingThreats_ = count;
    findingsChanged(changed ? std::optional(Property::pendingThreats) : std::nullopt);
}

void StatsStore::setOutdatedApps(int count) {
    bool changed = count != outdatedApps_;
    outdatedApps_ = count;
    findingsChanged(changed ? std::optional(Property::outdatedApps) : std::nullopt);
}

std::optional<Date> StatsStore::lastRun(const std::string& activity) const {
    std::optional<Date> latest;
    for (const auto& event : events_) {
        if (event.activity == activity && (!latest || event.date > *latest)) latest = event.date;
    }
    return latest;
}

void StatsStore::recordScan(const std::string& activity) {
    Date date = now();
    auto it = scanDates_.find(activity);
    if (it == scanDates_.end() || it->second != date) {
        scanDates_[activity] = date;
        notify(Property::scanDates);
    }
    save();
}

void StatsStore::recordRun(ModuleKind module, const std::string& activity, StorageKind storage, std::int64_t bytes,
                           std::int64_t items) {
    if (bytes <= 0 && items == 0) return;
    ActivityEvent event;
    event.id = runtime_.newIdentifier();
    event.date = now();
    event.module = module;
    event.activity = activity;
    event.bytes = bytes;
    // Space freed by a run of no storage kind of its own (maintenance compacting Mail's message
    // index) is the system's own junk: recorded as such, it counts in a cleaned total as well
    // as in the last 30 days.
    event.storage = storage == StorageKind::none && bytes > 0 ? StorageKind::systemJunk : storage;
    event.secondsSaved = estimatedSecondsSaved(activity, bytes, items);
    events_.push_back(std::move(event));
    notify(Property::events);
    save();
}

std::int64_t StatsStore::cleaned(StorageKind storage) const {
    std::int64_t total = 0;
    for (const auto& event : events_) {
        if (event.storage == storage) total = saturatingAdd(total, event.bytes);
    }
    return total;
}

std::int64_t StatsStore::cleanedLast30Days() const {
    Date since = now() - kThirtyDays;
    std::int64_t total = 0;
    for (const auto& event : events_) {
        // The kinds the cleaned totals show: the 30-day figure never exceeds their sum.
        if (event.date >= since && event.storage != StorageKind::cloud && event.storage != StorageKind::none) {
            total = saturatingAdd(total, event.bytes);
        }
    }
    return total;
}

double StatsStore::timeSaved(const std::string& activity) const {
    double total = 0;
    for (const auto& event : events_) {
        if (event.activity == activity) total += event.secondsSaved;
    }
    return total;
}

double StatsStore::timeSavedLast30Days() const {
    Date since = now() - kThirtyDays;
    double total = 0;
    for (const auto& event : events_) {
        if (event.date >= since) total += event.secondsSaved;
    }
    return total;
}

std::vector<double> StatsStore::timeCurve() const {
    if (events_.empty()) return {0, 0};
    std::vector<const ActivityEvent*> ordered;
    ordered.reserve(events_.size());
    for (const auto& event : events_) ordered.push_back(&event);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ActivityEvent* a, const ActivityEvent* b) { return a->date < b->date; });
    // Every saving divided by `divisor` first: a damaged history whose savings add up past the
    // range of a double is drawn from savings scaled down by their count, whose running total
    // cannot overflow; the shape of the curve is the same.
    auto runningTotals = [&](double divisor) {
        std::vector<double> curve;
        curve.reserve(ordered.size() + 1);
        curve.push_back(0);
        double running = 0;
        for (const auto* event : ordered) {
            running += event->secondsSaved / divisor;
            curve.push_back(running);
        }
        return curve;
    };
    std::vector<double> curve = runningTotals(1);
    if (!std::isfinite(curve.back())) curve = runningTotals(static_cast<double>(ordered.size()));
    double scale = std::max(1.0, curve.back());
    for (auto& value : curve) value /= scale;
    return curve;
}

double StatsStore::estimatedSecondsSaved(const std::string& activity, std::int64_t bytes, std::int64_t items) {
    double b = static_cast<double>(bytes);
    double n = static_cast<double>(items);
    if (activity == "junk") return 600 + 300 * b / 1'000'000'000.0 + 10 * n;
    if (activity == "malware") return 1800;
    if (activity == "spaceMap") return 900 + 30 * n;
    if (activity == "largeFiles") return 300 + 60 * n;
    if (activity == "maintenance") return 300 * n;
    if (activity == "uninstall") return 600 * n;
    if (activity == "privacy") return 600;
    return 120 + 20 * n;
}

StatsStore::ObserverToken StatsStore::observe(Observer observer) {
    ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void StatsStore::removeObserver(ObserverToken token) { observers_.erase(token); }

void StatsStore::notify(Property property) {
    // A copy, so that an observer may add or remove observers.
    auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observers_.count(token)) observer(property);
    }
}

}  // namespace sorvanto
