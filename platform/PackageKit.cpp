/*
 * Turns package operations into D-Bus transactions of the service and their results into values or
 * exceptions. `make` binds the operations to one shared, immutable Session, and those that query
 * or change packages go through `run`. That function opens a connection of its own, creates a
 * transaction object, subscribes to its signals, calls the method and pumps the bus until an end
 * is seen. The signal handlers write into an Outcome local to `run`, which then judges it. The
 * order inside `run` matters: the subscriptions must stand before the method call, or early
 * signals could be lost.
 */
#include "platform/PackageKit.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "platform/DBus.h"
#include "platform/ErrorText.h"
#include "platform/Localization.h"
#include "platform/Logging.h"

namespace sorvanto::platform {

namespace {

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kObject = "/org/freedesktop/PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";

// Filters and transaction flags travel as bit fields: bit n stands for the enumeration's value n.
constexpr std::uint64_t bit(unsigned value) { return std::uint64_t{1} << value; }
// The argument is a bit position, not the mask itself: bit(1) is 2 and bit(2) is 4.
constexpr std::uint64_t kFilterNone = bit(1);
constexpr std::uint64_t kFilterInstalled = bit(2);
// Only packages the package manager can authenticate are installed or kept.
constexpr std::uint64_t kOnlyTrusted = bit(1);
// A plain value, not a bit field: the index of "success" in kExit.
constexpr std::uint32_t kExitSuccess = 1;

// The service's enumerations as its clients name them, in the order of their values.
constexpr std::array<std::string_view, 27> kInfo = {
    "unknown",    "installed",    "available",   "low",        "enhancement",          "normal",
    "bugfix",     "important",    "security",    "blocked",    "downloading",          "updating",
    "installing", "removing",     "cleanup",     "obsoleting", "collection-installed", "collection-available",
    "finished",   "reinstalling", "downgrading", "preparing",  "decompressing",        "untrusted",
    "trusted",    "unavailable",  "critical",
};
constexpr std::array<std::string_view, 12> kExit = {
    "unknown",          "success",
    "failed",           "cancelled",
    "key-required",     "eula-required",
    "killed",           "media-change-required",
    "need-untrusted",   "cancelled-priority",
    "skip-transaction", "repair-required",
};
// These strings are part of the behaviour: `resolveInstalled` compares a failure's code with
// "package-not-found". Inserting an entry in the middle would shift the name of each value after
// it.
constexpr std::array<std::string_view, 69> kError = {
    "unknown",
    "oom",
    "no-network",
    "not-supported",
    "internal-error",
    "gpg-failure",
    "package-id-invalid",
    "package-not-installed",
    "package-not-found",
    "package-already-installed",
    "package-download-failed",
    "group-not-found",
    "group-list-invalid",
    "dep-resolution-failed",
    "filter-invalid",
    "create-thread-failed",
    "transaction-error",
    "transaction-cancelled",
    "no-cache",
    "repo-not-found",
    "cannot-remove-system-package",
    "process-kill",
    "failed-initialization",
    "failed-finalise",
    "failed-config-parsing",
    "cannot-cancel",
    "cannot-get-lock",
    "no-packages-to-update",
    "cannot-write-repo-config",
    "local-install-failed",
    "bad-gpg-signature",
    "missing-gpg-signature",
    "cannot-install-source-package",
    "repo-configuration-error",
    "no-license-agreement",
    "file-conflicts",
    "package-conflicts",
    "repo-not-available",
    "invalid-package-file",
    "package-install-blocked",
    "package-corrupt",
    "all-packages-already-installed",
    "file-not-found",
    "no-more-mirrors-to-try",
    "no-distro-upgrade-data",
    "incompatible-architecture",
    "no-space-on-device",
    "media-change-required",
    "not-authorized",
    "update-not-found",
    "cannot-install-repo-unsigned",
    "cannot-update-repo-unsigned",
    "cannot-get-filelist",
    "cannot-get-requires",
    "cannot-disable-repository",
    "restricted-download",
    "package-failed-to-configure",
    "package-failed-to-build",
    "package-failed-to-install",
    "package-failed-to-remove",
    "update-failed-due-to-running-process",
    "package-database-changed",
    "provide-type-not-supported",
    "install-root-invalid",
    "cannot-fetch-sources",
    "cancelled-priority",
    "unfinished-transaction",
    "lock-required",
    "repo-already-set",
};

// A value past the end of the table, such as one added by a newer service, becomes "unknown"
// instead of reading outside the array.
template <std::size_t N>
std::string nameOf(const std::array<std::string_view, N>& names, std::uint32_t value) {
    return value < N ? std::string(names[value]) : "unknown";
}

using Bus = DBus::Connection;
using DBus::Message;
using DBus::Slot;
using Error = DBus::CallError;

[[noreturn]] void unavailable(const std::string& why, PackageKit::Reason reason = PackageKit::Reason::serviceError) {
    throw PackageKit::Unavailable("The package service is not available: " + why, reason);
}

// A method call's failure: the bus's own errors mean the service is not there (a name nobody
// owns and the bus cannot start: not installed) or did not answer; the service's errors are its
// answer.
[[noreturn]] void callFailed(const Error& error, int r, const std::string& what) {
    if (error.isFromBus()) {
        const std::string name = error.name();
        const bool missing =
            name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner";
        unavailable(what + ": " + error.text(r),
                    missing ? PackageKit::Reason::notInstalled : PackageKit::Reason::serviceError);
    }
    // Keeps the part after the last dot, so "org.example.Denied" gives the code "Denied". D-Bus
    // error names cannot contain hyphens, so a code made here never equals one of the hyphenated
    // names in kError; those come from the ErrorCode signal.
    std::string name = error.name();
    const auto dot = name.rfind('.');
    throw PackageKit::Failed(dot == std::string::npos ? name : name.substr(dot + 1), error.text(r));
}

// What an operation needs to reach the service. It holds settings and no connection, so operations
// can share one Session without sharing bus state.
struct Session {
    std::string address;  // empty: the system bus
    PackageKit::Limits limits;

    Bus open() const {
        // sd-bus counts in microseconds: the default call limit of 25 s becomes 25,000,000.
        const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(limits.call);
        DBus::Opened opened =
            address.empty() ? DBus::open(DBus::Bus::system, limit) : DBus::openAddress(address, limit);
        // The status is a negative errno, so it is negated for the message text. A failed
        // connection is reported as noSystemBus whichever kind of address was tried.
        if (!opened)
            unavailable("no connection to the system bus: " + errorText(-opened.status),
                        PackageKit::Reason::noSystemBus);
        return std::move(opened.connection);
    }
};

// One transaction: what the service reported while it ran.
struct Outcome {
    std::vector<PackageKit::Package> packages;
    // Holds the first error reported; it matters only when the exit value is not success.
    std::optional<std::pair<std::string, std::string>> error;  // code, details
    // Empty until Finished has been read, which is how the loop in `run` knows that the
    // transaction is still going.
    std::optional<std::uint32_t> exit;
    bool serviceLeft = false;
};

// Called from sd_bus_process with the Outcome of `run` as context. The strings belong to the
// message and are gone after the handler returns, so they are copied. A signal that does not have
// the expected types is skipped, and returning 0 leaves the message to other handlers.
int onPackage(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* outcome = static_cast<Outcome*>(context);
    std::uint32_t info = 0;
    const char* id = nullptr;
    const char* summary = nullptr;
    if (sd_bus_message_read(m, "uss", &info, &id, &summary) >= 0) {
        // The low 16 bits are the kind; newer services put an update's severity in the high ones.
        const std::uint32_t severity = info >> 16;
        // For example, 0x00070008 splits into kind 8, "security", and severity 7, "important".
        // With high bits of zero the severity stays empty rather than becoming "unknown".
        outcome->packages.push_back({id ? id : "", nameOf(kInfo, info & 0xffffu), summary ? summary : "",
                                     severity ? nameOf(kInfo, severity) : std::string()});
    }
    return 0;
}

int onErrorCode(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* outcome = static_cast<Outcome*>(context);
    std::uint32_t code = 0;
    const char* details = nullptr;
    // A later error does not replace the first one, so the first is what the caller gets to see.
    if (sd_bus_message_read(m, "us", &code, &details) >= 0 && !outcome->error) {
        outcome->error.emplace(nameOf(kError, code), details ? details : "");
    }
    return 0;
}

// The runtime is read because it is part of the signal's signature and is then dropped. Setting
// `exit` ends the loop in `run`, whether the transaction succeeded or not.
int onFinished(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* outcome = static_cast<Outcome*>(context);
    std::uint32_t exit = 0, runtime = 0;
    if (sd_bus_message_read(m, "uu", &exit, &runtime) >= 0) outcome->exit = exit;
    return 0;
}

int onOwnerChanged(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* outcome = static_cast<Outcome*>(context);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // The third argument is the new owner of the name; an empty string means that the connection
    // has gone. Without this, a service that crashed would keep `run` waiting until its deadline.
    if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && after && !*after) outcome->serviceLeft = true;
    return 0;
}

using Arguments = std::function<int(sd_bus_message*)>;

using DBus::appendStrings;

// Runs one transaction: a new transaction object of the service, `method` called on it with
// `arguments`, then its signals until it finishes, the service leaves the bus or `limit` passes.
Outcome run(const Session& session, const char* method, const Arguments& arguments, bool interactive,
            std::chrono::milliseconds limit) {
    // Taken before connecting, so the time spent on setup counts against the limit. It is checked
    // only in the loop below; the method calls before it are bounded by the connection's own call
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Bus bus = session.open();
    sd_bus* b = bus.get();

    Error error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(b, kService, kObject, kService, "CreateTransaction", error.get(), &raw, "");
    Message created(raw);
    if (r < 0) callFailed(error, r, "no transaction");
    const char* path = nullptr;
    if ((r = sd_bus_message_read(created.get(), "o", &path)) < 0) unavailable("its answer is not a transaction");
    // The path and the sender point into the reply message, so both are copied into strings that
    // do not depend on it.
    const std::string transaction = path;
    // The transaction's signals come from the service's own connection; matching on its unique
    // name keeps anyone else on the bus from speaking for it.
    const char* sender = sd_bus_message_get_sender(created.get());
    if (!sender) unavailable("its answer names no sender");
    const std::string owner = sender;

    // Declared before the slots: locals are destroyed in reverse order, so the handlers are
    // dropped before the Outcome they point to.
    Outcome outcome;
    sd_bus_slot* slot = nullptr;
    Slot packageSlot, errorSlot, finishedSlot, ownerSlot;
    // Each subscription is tried only if the previous one succeeded, and its slot is handed to an
    // owner before `slot` is reused. The first failure falls through to the single check below,
    // with the earlier slots already owned and released on the throw.
    if ((r = sd_bus_match_signal(b, &slot, owner.c_str(), transaction.c_str(), kTransaction, "Package", onPackage,
                                 &outcome)) >= 0) {
        packageSlot.reset(slot);
        r = sd_bus_match_signal(b, &slot, owner.c_str(), transaction.c_str(), kTransaction, "ErrorCode", onErrorCode,
                                &outcome);
    }
    if (r >= 0) {
        errorSlot.reset(slot);
        r = sd_bus_match_signal(b, &slot, owner.c_str(), transaction.c_str(), kTransaction, "Finished", onFinished,
                                &outcome);
    }
    if (r >= 0) {
        finishedSlot.reset(slot);
        // arg0 narrows the rule to the service's unique name; otherwise each client joining or
        // leaving the bus would wake the handler, and any departure would look like the service's
        // own.
        const std::string rule =
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='" +
            owner + "'";
        r = sd_bus_add_match(b, &slot, rule.c_str(), onOwnerChanged, &outcome);
    }
    if (r < 0) unavailable("its signals cannot be followed: " + errorText(-r));
    ownerSlot.reset(slot);

    // Whether the service may ask polkit to show the desktop's password prompt for this
    // transaction; queries never need one.
    {
        // Hints belong to the transaction object, so they have to be set before the method that
        // starts the work.
        Error hintError;
        sd_bus_message* hintsRaw = nullptr;
        r = sd_bus_message_new_method_call(b, &hintsRaw, owner.c_str(), transaction.c_str(), kTransaction, "SetHints");
        Message hints(hintsRaw);
        if (r >= 0) r = appendStrings(hints.get(), {interactive ? "interactive=true" : "interactive=false"});
        if (r < 0) unavailable(errorText(-r));
        sd_bus_message* answer = nullptr;
        r = sd_bus_call(b, hints.get(), 0, hintError.get(), &answer);
        Message hintsAnswer(answer);
        if (r < 0) callFailed(hintError, r, "the transaction took no hints");
    }

    sd_bus_message* callRaw = nullptr;
    r = sd_bus_message_new_method_call(b, &callRaw, owner.c_str(), transaction.c_str(), kTransaction, method);
    Message call(callRaw);
    // `arguments` appends the method's body in signature order and returns a negative errno on
    // failure, in which case nothing is sent.
    if (r >= 0) r = arguments(call.get());
    if (r < 0) unavailable("the request could not be made: " + errorText(-r));
    Error callError;
    sd_bus_message* answer = nullptr;
    // A timeout of 0 selects the connection's default. Signals that arrive while this call waits
    // for its reply are queued and handed out by sd_bus_process below, so a transaction that
    // finishes very quickly is still noticed.
    r = sd_bus_call(b, call.get(), 0, callError.get(), &answer);
    Message callAnswer(answer);
    if (r < 0) callFailed(callError, r, method);

    // Processes one piece of work at a time and goes to sleep only once nothing is pending. The
    // deadline is therefore looked at after the messages already received, so a Finished that is
    // waiting in the queue still counts.
    while (!outcome.exit && !outcome.serviceLeft) {
        r = sd_bus_process(b, nullptr);
        if (r < 0) unavailable("the connection failed: " + errorText(-r));
        if (r > 0) continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            unavailable(std::string("the transaction did not finish in time (") + method + ")");
        }
        // The conversion rounds down, so the added microsecond keeps a remainder such as 400 ns
        // from turning into a wait of zero and a busy loop.
        r = sd_bus_wait(
            b, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1));
        // A signal interrupting the wait is no failure; the loop goes round again and works out
        // the remaining time afresh.
        if (r < 0 && r != -EINTR) unavailable("the connection failed: " + errorText(-r));
    }
    if (!outcome.exit) unavailable(std::string("the service left the bus during the transaction (") + method + ")");
    // The service's own error says more than the exit value and is preferred. Without one the exit
    // name serves as the code: exit 3 gives "cancelled". Packages collected before a failure are
    // discarded with the Outcome.
    if (*outcome.exit != kExitSuccess) {
        if (outcome.error) throw PackageKit::Failed(outcome.error->first, outcome.error->second);
        const std::string code = nameOf(kExit, *outcome.exit);
        throw PackageKit::Failed(code, std::string("The transaction ended: ") + code);
    }
    return outcome;
}

// Asks the bus and not the service, so checking does not start it. A failed ownership query counts
// as "no owner" and the activatable names decide; a bus that cannot be reached is logged and
// answered with false.
bool answers(const Session& session) {
    try {
        Bus bus = session.open();
        if (DBus::nameHasOwner(bus.get(), kService).value_or(false)) return true;
        // The service is usually started by the bus on the first call.
        const auto names = DBus::activatableNames(bus.get());
        return names && std::find(names->begin(), names->end(), kService) != names->end();
    } catch (const PackageKit::Unavailable& error) {
        logging::debug(logging::platform, "{}", error.what());
        return false;
    }
}

PackageKit make(Session session) {
    // Each closure holds a reference to the Session, so copies of the returned PackageKit stay
    // valid on their own.
    auto shared = std::make_shared<const Session>(std::move(session));
    PackageKit service;
    service.available = [shared] { return answers(*shared); };
    service.resolveInstalled = [shared](const std::vector<std::string>& names) {
        const auto resolve = [&](const std::vector<std::string>& some) {
            auto outcome = run(
                *shared, "Resolve",
                [&](sd_bus_message* m) {
                    // append_basic takes the address of a 64-bit value for type t. The filter has
                    // to come before the names, as the method's signature orders them.
                    const int r = sd_bus_message_append_basic(m, 't', &kFilterInstalled);
                    return r < 0 ? r : appendStrings(m, some);
                },
                false, shared->limits.query);
            // Checks the result as well as asking for it: an entry whose kind is anything but
            // "installed" is dropped.
            std::erase_if(outcome.packages, [](const PackageKit::Package& p) { return p.info != "installed"; });
            return outcome.packages;
        };
        // No names means no transaction, and so no need for the service to be there.
        if (names.empty()) return std::vector<PackageKit::Package>{};
        try {
            return resolve(names);
        } catch (const PackageKit::Failed& failed) {
            // A name that is not installed may fail the whole question; then each is asked alone.
            if (failed.code != "package-not-found" || names.size() == 1) {
                // With a single name, asking again would repeat the same question, so "not found"
                // is already the answer: an empty list. Other failures go on to the caller.
                if (failed.code == "package-not-found") return std::vector<PackageKit::Package>{};
                throw;
            }
        }
        // One transaction per name, each with its own query limit. For three names of which one is
        // missing, that makes four transactions in all, and the packages found for the other two
        // are returned.
        std::vector<PackageKit::Package> found;
        for (const auto& name : names) {
            try {
                auto packages = resolve({name});
                found.insert(found.end(), packages.begin(), packages.end());
            } catch (const PackageKit::Failed& failed) {
                if (failed.code != "package-not-found") throw;
            }
        }
        return found;
    };
    service.removePackages = [shared](const std::vector<std::string>& ids) {
        // An empty list returns before a transaction exists, so the user is not asked for a
        // password over nothing.
        if (ids.empty()) return;
        run(
            *shared, "RemovePackages",
            [&](sd_bus_message* m) {
                // The body is flags, ids, then two booleans. Both are false: the first refuses to
                // remove dependants as well, the second refuses automatic removal of packages no
                // longer needed.
                int r = sd_bus_message_append_basic(m, 't', &kOnlyTrusted);
                if (r >= 0) r = appendStrings(m, ids);
                return r < 0 ? r : sd_bus_message_append(m, "bb", 0, 0);
            },
            true, shared->limits.change);
    };
    // Unlike `resolveInstalled`, this turns no failure into an empty list: Failed and Unavailable
    // both reach the caller, so an empty result means that the service reported no updates.
    service.updates = [shared] {
        return run(
                   *shared, "GetUpdates",
                   [](sd_bus_message* m) { return sd_bus_message_append_basic(m, 't', &kFilterNone); }, false,
                   shared->limits.query)
            .packages;
    };
    service.updatePackages = [shared](const std::vector<std::string>& ids) {
        if (ids.empty()) return;
        run(
            *shared, "UpdatePackages",
            [&](sd_bus_message* m) {
                // The same trust flag as for removal, followed by the ids; this method has no
                // booleans after them.
                const int r = sd_bus_message_append_basic(m, 't', &kOnlyTrusted);
                return r < 0 ? r : appendStrings(m, ids);
            },
            true, shared->limits.change);
    };
    return service;
}

// Returns the part at `index`, counted from 0, of a text separated by semicolons. For
// "firefox;115;amd64;installed" and index 1, the search starts at 8, the next semicolon is at 11,
// and the result is "115". An id with too few parts gives an empty string.
std::string field(const std::string& id, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = id.find(';', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const auto end = id.find(';', start);
    return id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string PackageKit::describe(Reason reason) {
    switch (reason) {
        case Reason::noSystemBus:
            return tr("The system message bus is not running, so the package service cannot be reached.");
        case Reason::notInstalled:
            return tr("The package service (PackageKit) is not installed on this computer.");
        case Reason::serviceError:
            return tr("The package service did not answer.");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new Reason is not handled.
    return tr("The package service did not answer.");
}

std::string PackageKit::Package::name() const { return field(id, 0); }
std::string PackageKit::Package::version() const { return field(id, 1); }

// An empty address in the Session selects the system bus, with the default limits.
PackageKit PackageKit::live() { return make(Session{}); }

PackageKit PackageKit::onBus(const std::string& address) { return onBus(address, Limits{}); }

PackageKit PackageKit::onBus(const std::string& address, Limits limits) {
    // An empty address would mean the system bus to `Session::open`. Replacing it with a socket
    // path that is not expected to exist makes the operations fail as Unavailable, so a missing
    // test address does not end up changing the real system.
    return make(Session{address.empty() ? std::string("unix:path=/nonexistent") : address, limits});
}

}  // namespace sorvanto::platform
