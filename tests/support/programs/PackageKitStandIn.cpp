// A stand-in for the system package service on a test's private message bus. It owns
// org.freedesktop.PackageKit, hands out transaction objects from CreateTransaction, and answers
// SetHints, Resolve, GetUpdates, RemovePackages and UpdatePackages on them from a JSON state file,
// which it also writes back: the packages removed or updated, and every call it was asked.
// It does what the real service does for these calls and nothing more: names resolve exactly,
// only installed packages are removed, only offered updates are applied, dependants are not
// removed unless allowed, and with the only-trusted flag an update without a signature is refused.
//
//   test_packagekit_stand_in BUS-ADDRESS STATE-FILE
//
// The state file:
//   "installed": [{"id": "name;version;arch;data", "summary": "...", "requiredBy": ["name", ...]}]
//   "updates":   [{"id": ..., "info": "normal", "severity": "important", "summary": ...,
//                  "signed": true}]
//   "refuse":    {"Method": "error-code"}   the transaction fails with that error
//   "silent":    ["Method", ...]            the transaction never finishes
//   "crash":     ["Method", ...]            the service exits once it has taken the call
//   "calls":     [...]                      written by the stand-in
//
// It prints "ready" once it owns the name.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>

namespace {

using nlohmann::json;

// Serves one bus connection in a single-threaded loop, where each `CreateTransaction` registers a
// new object path and remembers who asked for it. `SetHints` may follow, then one action call. The
// action reads its arguments, claims the transaction, loads the state file, and lets `begin`
// record and answer the call. Results then go out as `Package` signals, ended by `Finished`, with
// `ErrorCode` before it on failure. Nothing from the state file is kept in memory between calls,
// so edits a test makes there count from the next action on.
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";

// A nick's position is the number sent on the bus, so the order must not change: "normal" is 5,
// "important" 7 and "critical" 26. Severities are looked up in this table too.
constexpr std::array<std::string_view, 27> kInfo = {
    "unknown",    "installed",    "available",   "low",        "enhancement",          "normal",
    "bugfix",     "important",    "security",    "blocked",    "downloading",          "updating",
    "installing", "removing",     "cleanup",     "obsoleting", "collection-installed", "collection-available",
    "finished",   "reinstalling", "downgrading", "preparing",  "decompressing",        "untrusted",
    "trusted",    "unavailable",  "critical",
};
// Error nicks the state file may name under "refuse", and those the handlers use themselves, with
// the code `ErrorCode` carries.
constexpr std::pair<std::string_view, std::uint32_t> kErrors[] = {
    {"internal-error", 4},    {"package-id-invalid", 6},     {"package-not-installed", 7},
    {"package-not-found", 8}, {"dep-resolution-failed", 13}, {"transaction-cancelled", 17},
    {"cannot-get-lock", 26},  {"missing-gpg-signature", 31}, {"no-network", 2},
    {"not-authorized", 48},   {"update-not-found", 49},
};
// The first argument of `Finished`: `finish` picks the failed value whenever it is given an error
// name.
constexpr std::uint32_t kExitSuccess = 1, kExitFailed = 2;
// Filters and flags arrive as bit sets in which the bit's position is the meaning: installed is
// bit 2 (value 4), only-trusted is bit 1 (value 2).
constexpr std::uint64_t kFilterInstalled = std::uint64_t{1} << 2;
constexpr std::uint64_t kOnlyTrusted = std::uint64_t{1} << 1;

std::string stateFile;
sd_bus* bus = nullptr;
unsigned nextTransaction = 1;

// What is remembered between `CreateTransaction` and the action call. One transaction takes any
// number of `SetHints` calls but a single action.
struct Transaction {
    std::string path;
    std::string owner;  // the connection that created it; nobody else may use it
    std::vector<std::string> hints;
    bool used = false;
};
// Keyed by object path. The vtables are registered with null user data, so a handler finds its
// transaction by looking up the message's path here. Entries stay until the process ends, which
// keeps a used transaction recognisable as used.
std::map<std::string, std::unique_ptr<Transaction>> transactions;

// Parsing runs with exceptions off: a missing, empty or malformed file gives a discarded value,
// which becomes an empty object. The three lists are added when absent, so the handlers can loop
// over them or append to them without checking first.
json load() {
    std::ifstream in(stateFile);
    json state = json::parse(in, nullptr, false);
    if (state.is_discarded() || !state.is_object()) state = json::object();
    for (const char* key : {"installed", "updates", "calls"}) {
        if (!state.contains(key)) state[key] = json::array();
    }
    return state;
}

// Writes a second file and renames it over the first, so a test reading the state meets either the
// old document or the new one, not half of one. The inner block closes the stream, and so flushes
// it, before the rename.
void save(const json& state) {
    const std::string temporary = stateFile + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.dump(2);
    }
    if (std::rename(temporary.c_str(), stateFile.c_str()) != 0) std::cerr << "cannot write " << stateFile << std::endl;
}

// "editor;2.1;amd64;data" gives "editor". Without a semicolon `find` returns npos and the whole
// string is the name.
std::string nameOf(const std::string& id) { return id.substr(0, id.find(';')); }

// An unlisted nick gives 0, the same value as "unknown".
std::uint32_t infoValue(const std::string& nick) {
    const auto it = std::find(kInfo.begin(), kInfo.end(), nick);
    return it == kInfo.end() ? 0 : static_cast<std::uint32_t>(it - kInfo.begin());
}

// sd-bus hands over a null-terminated array that the caller owns, so each string is freed once
// copied, and then the array itself. The null check covers an empty list. Returns a negative errno
// when the message does not hold a string array here.
int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
    char** values = nullptr;
    const int r = sd_bus_message_read_strv(m, &values);
    if (r < 0) return r;
    for (char** value = values; value && *value; ++value) {
        out.emplace_back(*value);
        std::free(*value);
    }
    std::free(values);
    return 0;
}

void emitPackage(const Transaction& t, const std::string& info, const std::string& id, const std::string& summary) {
    sd_bus_emit_signal(bus, t.path.c_str(), kTransaction, "Package", "uss", infoValue(info), id.c_str(),
                       summary.c_str());
}

// Ends a transaction. `ErrorCode` must go out before `Finished`, since a client takes `Finished`
// as the last word. An error name missing from `kErrors` is sent with code 0, and the exit value
// still says failed.
void finish(const Transaction& t, const std::string& error = {}, const std::string& details = {}) {
    if (!error.empty()) {
        std::uint32_t code = 0;
        for (const auto& [name, value] : kErrors) {
            if (name == error) code = value;
        }
        sd_bus_emit_signal(bus, t.path.c_str(), kTransaction, "ErrorCode", "us", code, details.c_str());
    }
    sd_bus_emit_signal(bus, t.path.c_str(), kTransaction, "Finished", "uu", error.empty() ? kExitSuccess : kExitFailed,
                       0u);
}

// The transaction object this call is for, when its caller made it and has not used it yet.
Transaction* claim(sd_bus_message* m, sd_bus_error* error) {
    // The path alone is not enough: the sender's unique bus name must match the one that created
    // the transaction. An unknown path and a foreign caller get the same error.
    const auto it = transactions.find(sd_bus_message_get_path(m));
    const char* sender = sd_bus_message_get_sender(m);
    if (it == transactions.end() || !sender || it->second->owner != sender) {
        sd_bus_error_set(error, "org.freedesktop.PackageKit.Transaction.RefusedByPolicy", "not your transaction");
        return nullptr;
    }
    if (it->second->used) {
        sd_bus_error_set(error, "org.freedesktop.PackageKit.Transaction.TransactionInProgress", "already used");
        return nullptr;
    }
    // Set before any work is done, so a call that is later refused, left silent or fails still
    // uses up the transaction. A client that retries needs a new one.
    it->second->used = true;
    return it->second.get();
}

// Records the call and answers it; true when the transaction goes on to its work.
bool begin(sd_bus_message* m, json& state, const Transaction& t, json call) {
    // `call` arrives holding the method's own arguments. The member name and the hints gathered so
    // far are added, so hints reach the state file only together with the action they were set
    // for.
    call["method"] = sd_bus_message_get_member(m);
    call["hints"] = t.hints;
    state["calls"].push_back(call);
    // Saved before the reply, so a client that has its answer already finds the call in the state
    // file, even when the service crashes next.
    save(state);
    // The empty reply goes out before any signal. It only says the call was taken, and the outcome
    // follows in `Finished`.
    sd_bus_reply_method_return(m, "");
    const std::string method = call["method"];
    if (state.contains("crash") && state["crash"].is_array()) {
        for (const auto& crash : state["crash"]) {
            if (crash == method) {
                // `_Exit` runs no clean-up, so the queued reply is pushed out first. The client
                // then sees an accepted call whose service vanishes, rather than a call without an
                // answer.
                sd_bus_flush(bus);
                std::_Exit(3);
            }
        }
    }
    if (state.contains("silent") && state["silent"].is_array()) {
        for (const auto& silent : state["silent"]) {
            // The caller returns without calling `finish`, so the client has its reply but waits
            // for a `Finished` that does not come. As "crash" is tested first and "refuse" last, a
            // method listed under several follows that order.
            if (silent == method) return false;
        }
    }
    if (state.contains("refuse") && state["refuse"].contains(method)) {
        finish(t, state["refuse"][method].get<std::string>(), "refused by the stand-in");
        return false;
    }
    return true;
}

// Checks the owner as `claim` does but leaves `used` alone, as the action is still to come.
// Repeated calls add to the hints rather than replace them.
int setHints(sd_bus_message* m, void*, sd_bus_error* error) {
    const auto it = transactions.find(sd_bus_message_get_path(m));
    const char* sender = sd_bus_message_get_sender(m);
    if (it == transactions.end() || !sender || it->second->owner != sender) {
        return sd_bus_error_set(error, "org.freedesktop.PackageKit.Transaction.RefusedByPolicy",
                                "not your transaction");
    }
    std::vector<std::string> hints;
    if (const int r = readStrings(m, hints); r < 0) return r;
    it->second->hints.insert(it->second->hints.end(), hints.begin(), hints.end());
    return sd_bus_reply_method_return(m, "");
}

int resolve(sd_bus_message* m, void*, sd_bus_error* error) {
    std::uint64_t filter = 0;
    std::vector<std::string> names;
    int r;
    // Arguments are read before the transaction is claimed, so a malformed message returns its
    // error without using the transaction up.
    if ((r = sd_bus_message_read(m, "t", &filter)) < 0 || (r = readStrings(m, names)) < 0) return r;
    Transaction* t = claim(m, error);
    // `claim` has already filled in `error`, and sd-bus sends that named error to the caller in
    // preference to one made from the errno.
    if (!t) return -EPERM;
    json state = load();
    // The reply has been sent inside `begin`, so 1 tells sd-bus that the message is dealt with.
    // The same holds for the later returns of 1 in the action handlers.
    if (!begin(m, state, *t, {{"filter", filter}, {"packages", names}})) return 1;
    // Only installed packages are known here: without the installed filter nothing resolves.
    for (const auto& name : names) {
        bool found = false;
        if (filter & kFilterInstalled) {
            // There is no early exit: each installed entry with the name is reported, such as the
            // same package for two architectures.
            for (const auto& p : state["installed"]) {
                if (nameOf(p["id"]) != name) continue;
                emitPackage(*t, "installed", p["id"], p.value("summary", ""));
                found = true;
            }
        }
        if (!found) {
            // The first unknown name ends the transaction. Packages found for earlier names have
            // been announced by then, so a client can see `Package` signals followed by a failure.
            finish(*t, "package-not-found", "no package named " + name);
            return 1;
        }
    }
    finish(*t);
    return 1;
}

int getUpdates(sd_bus_message* m, void*, sd_bus_error* error) {
    std::uint64_t filter = 0;
    if (const int r = sd_bus_message_read(m, "t", &filter); r < 0) return r;
    Transaction* t = claim(m, error);
    if (!t) return -EPERM;
    json state = load();
    // The filter is recorded but not applied: each entry under "updates" is offered.
    if (!begin(m, state, *t, {{"filter", filter}})) return 1;
    for (const auto& u : state["updates"]) {
        // As newer services do, an update's severity travels in the high 16 bits of its kind.
        const std::uint32_t severity = u.contains("severity") ? infoValue(u["severity"]) << 16 : 0;
        sd_bus_emit_signal(bus, t->path.c_str(), kTransaction, "Package", "uss",
                           infoValue(u.value("info", "normal")) | severity, u["id"].get<std::string>().c_str(),
                           u.value("summary", "").c_str());
    }
    finish(*t);
    return 1;
}

int removePackages(sd_bus_message* m, void*, sd_bus_error* error) {
    std::uint64_t flags = 0;
    std::vector<std::string> ids;
    // sd-bus stores a D-Bus boolean ("b") through an `int` pointer, so these cannot be `bool`.
    int allowDeps = 0, autoremove = 0;
    int r;
    if ((r = sd_bus_message_read(m, "t", &flags)) < 0 || (r = readStrings(m, ids)) < 0 ||
        (r = sd_bus_message_read(m, "bb", &allowDeps, &autoremove)) < 0) {
        return r;
    }
    Transaction* t = claim(m, error);
    if (!t) return -EPERM;
    json state = load();
    if (!begin(m, state, *t,
               {{"flags", flags}, {"packages", ids}, {"allowDeps", allowDeps != 0}, {"autoremove", autoremove != 0}})) {
        return 1;
    }
    auto& installed = state["installed"];
    // The first pass only checks. A refusal over the last package therefore leaves the earlier
    // ones installed, with no "removing" signal sent.
    for (const auto& id : ids) {
        const auto it = std::find_if(installed.begin(), installed.end(), [&](const json& p) { return p["id"] == id; });
        if (it == installed.end()) {
            finish(*t, "package-not-installed", id + " is not installed");
            return 1;
        }
        if (!allowDeps && it->contains("requiredBy")) {
            for (const auto& dependant : (*it)["requiredBy"]) {
                // A dependant that is itself in the request does not block it: if "app" needs
                // "lib", removing "lib" alone is refused, while removing both works whatever their
                // order.
                const bool stays = std::none_of(ids.begin(), ids.end(), [&](const std::string& other) {
                    return nameOf(other) == dependant.get<std::string>();
                });
                if (stays) {
                    finish(*t, "dep-resolution-failed", dependant.get<std::string>() + " needs " + nameOf(id));
                    return 1;
                }
            }
        }
    }
    for (const auto& id : ids) {
        emitPackage(*t, "removing", id, "");
        installed.erase(std::find_if(installed.begin(), installed.end(), [&](const json& p) { return p["id"] == id; }));
    }
    // Saved before `Finished`, so a test that waits for that signal reads the new package list.
    save(state);
    finish(*t);
    return 1;
}

int updatePackages(sd_bus_message* m, void*, sd_bus_error* error) {
    std::uint64_t flags = 0;
    std::vector<std::string> ids;
    int r;
    if ((r = sd_bus_message_read(m, "t", &flags)) < 0 || (r = readStrings(m, ids)) < 0) return r;
    Transaction* t = claim(m, error);
    if (!t) return -EPERM;
    json state = load();
    if (!begin(m, state, *t, {{"flags", flags}, {"packages", ids}})) return 1;
    auto& updates = state["updates"];
    // As in `removePackages`, all ids are checked before anything changes: one unknown or refused
    // update leaves the whole request unapplied.
    for (const auto& id : ids) {
        const auto it = std::find_if(updates.begin(), updates.end(), [&](const json& u) { return u["id"] == id; });
        if (it == updates.end()) {
            finish(*t, "update-not-found", id + " is not an update");
            return 1;
        }
        // An entry without "signed" counts as signed, so a test needs to write only `"signed":
        // false` for the case it wants refused.
        if ((flags & kOnlyTrusted) && !it->value("signed", true)) {
            finish(*t, "missing-gpg-signature", id + " is not signed");
            return 1;
        }
    }
    auto& installed = state["installed"];
    for (const auto& id : ids) {
        emitPackage(*t, "updating", id, "");
        const auto update = std::find_if(updates.begin(), updates.end(), [&](const json& u) { return u["id"] == id; });
        // Built before the erase, which invalidates `update`.
        json package = {{"id", id}, {"summary", update->value("summary", "")}};
        updates.erase(update);
        // The old version has a different id, so it is matched by name: "editor;2.2;amd64;data"
        // replaces "editor;2.1;amd64;data". When none is installed, the new package is simply
        // added.
        const auto old = std::find_if(installed.begin(), installed.end(),
                                      [&](const json& p) { return nameOf(p["id"]) == nameOf(id); });
        if (old != installed.end()) installed.erase(old);
        installed.push_back(package);
    }
    save(state);
    finish(*t);
    return 1;
}

const sd_bus_vtable kTransactionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetHints", "as", "", setHints, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Resolve", "tas", "", resolve, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUpdates", "t", "", getUpdates, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemovePackages", "tasbb", "", removePackages, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UpdatePackages", "tas", "", updatePackages, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Package", "uss", 0),
    SD_BUS_SIGNAL("ErrorCode", "us", 0),
    SD_BUS_SIGNAL("Finished", "uu", 0),
    SD_BUS_VTABLE_END,
};

int createTransaction(sd_bus_message* m, void*, sd_bus_error*) {
    auto t = std::make_unique<Transaction>();
    // The paths run "/1_standin", "/2_standin" and so on, and are not reused within a run.
    t->path = "/" + std::to_string(nextTransaction++) + "_standin";
    t->owner = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    const int r = sd_bus_add_object_vtable(bus, nullptr, t->path.c_str(), kTransaction, kTransactionVtable, nullptr);
    if (r < 0) return r;
    // Copied because the move below empties `t`, and the reply still needs the path.
    const std::string path = t->path;
    transactions.emplace(path, std::move(t));
    return sd_bus_reply_method_return(m, "o", path.c_str());
}

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateTransaction", "", "o", createTransaction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Exits with 2 on a wrong argument count and with 1 when the bus cannot be reached, the name
// cannot be had or the connection later fails. It does not end by itself otherwise.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    stateFile = argv[2];
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        std::cerr << "cannot connect to " << argv[1] << std::endl;
        return 1;
    }
    // The object is registered before the name is requested, so a client that sees the name owned
    // finds `CreateTransaction` behind it. With no flags the request fails if another connection
    // owns the name, instead of queueing for it.
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PackageKit", "org.freedesktop.PackageKit",
                                 kServiceVtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.PackageKit", 0) < 0) {
        std::cerr << "cannot serve on " << argv[1] << std::endl;
        return 1;
    }
    // `endl` flushes, which matters when the output is a pipe that a test waits on for this line.
    std::cout << "ready" << std::endl;
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        // A positive result means something was handled and more may be queued, so processing goes
        // on until it returns 0. Only then does the loop sleep, without a time limit.
        if (r > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
