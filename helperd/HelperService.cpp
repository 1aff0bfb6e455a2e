#include "helperd/HelperService.h"

#include "helperd/SystemHelperFiles.h"

namespace sorvanto::HelperDaemon {

namespace {

using SystemHelperPolicy::Rejection;
using SystemHelperPolicy::Target;

// A request counts as activity from its start until its reply has been made.
class Request {
public:
    explicit Request(Activity& activity) : activity_(activity) { activity_.begin(); }
    ~Request() { activity_.end(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

private:
    Activity& activity_;
};

}  // namespace

SystemHelperWire::VersionReply HelperService::version() const { return {SystemHelperWire::kCurrentVersion}; }

SystemHelperWire::MeasureReply HelperService::measure(const std::string& path) {
    Request request(activity_);
    const auto evaluation = SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::measurement, roots_);
    if (const auto* rejection = std::get_if<Rejection>(&evaluation)) {
        const auto raw = SystemHelperPolicy::toRaw(*rejection);
        log_.write(HelperLog::Level::notice, "Refused to measure " + path + ": " + raw);
        return {0, 0, raw};
    }
    try {
        const auto totals = SystemHelperFiles::run(path, std::get<Target>(evaluation), false, [] { return false; });
        return {totals.bytes, totals.files, std::nullopt};
    } catch (const SystemHelperFiles::Failure&) {
        return {0, 0, SystemHelperPolicy::toRaw(Rejection::missing)};
    }
}

SystemHelperWire::RemoveReply HelperService::remove(const std::string& path) {
    Request request(activity_);
    const auto evaluation = SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::removal, roots_);
    if (const auto* rejection = std::get_if<Rejection>(&evaluation)) {
        const auto raw = SystemHelperPolicy::toRaw(*rejection);
        log_.write(HelperLog::Level::notice, "Refused to remove " + path + ": " + raw);
        return {0, 0, 0, raw};
    }
    try {
        const auto totals =
            SystemHelperFiles::run(path, std::get<Target>(evaluation), true, [this] { return isCancelled(); });
        log_.write(HelperLog::Level::info, "Removed " + std::to_string(totals.files) + " files (" +
                                               std::to_string(totals.bytes) + " bytes, " + std::to_string(totals.kept) +
                                               " kept) in " + path);
        return {totals.bytes, totals.files, totals.kept, std::nullopt};
    } catch (const SystemHelperFiles::Failure& failure) {
        log_.write(HelperLog::Level::error, "Could not remove " + path + ": " + failure.what());
        return {0, 0, 1, SystemHelperPolicy::toRaw(Rejection::missing)};
    }
}

SystemHelperWire::SnapshotsReply HelperService::snapshots() {
    Request request(activity_);
    if (!snapshots_) return {{}, {}, {}};
    auto listing = snapshots_();
    for (const auto& failure : listing.failures) log_.write(HelperLog::Level::notice, "Listing snapshots: " + failure);
    return {std::move(listing.snapshots), std::move(listing.failedTools), std::move(listing.failures)};
}

void HelperService::cancel() {
    std::lock_guard lock(lock_);
    cancelled_ = true;
}

bool HelperService::isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

}  // namespace sorvanto::HelperDaemon
