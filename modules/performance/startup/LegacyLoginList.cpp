/*
 * Reads the items that open at login and can take one away or put it back. A request goes through
 * `route`, which prefers the session list's fresh snapshot and otherwise falls back to a callback
 * that runs script text for System Events. The list built here joins the entries of an autostart
 * folder with the login scripts of a home, and switches them off and on in place. `remove` and
 * `restore` check the entry, make the change, then confirm it, from a second snapshot on the list
 * route or from the script's answer of 1. Failures leave as `LoginItemsFailure`.
 */
#include "modules/performance/startup/LegacyLoginList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "model/SafetyGuard.h"
#include "modules/applications/AppStartupItems.h"
#include "modules/performance/startup/LaunchJobInspector.h"
#include "platform/Autostart.h"
#include "platform/DesktopEntry.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/UserHome.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

// The bare message is kept beside the shown sentence, so a caller can get at the cause without the
// translated prefix.
LoginItemsFailure LoginItemsFailure::scriptFailed(const std::string& message) {
    return LoginItemsFailure(Kind::scriptFailed, message, tr("Login items could not be read: ") + message);
}

LoginItemsFailure LoginItemsFailure::automationDenied() {
    return LoginItemsFailure(Kind::automationDenied, "",
                             tr("Login items could not be read. Allow Sorvanto to control System Events in "
                                "Settings → Privacy & Security → Automation, then try again."));
}

// Used for texts that are already full sentences, so no "could not be read" prefix is added. The
// kind is still `scriptFailed`, so a caller cannot tell the two apart by kind.
LoginItemsFailure LoginItemsFailure::switchFailed(const std::string& text) {
    return LoginItemsFailure(Kind::scriptFailed, text, text);
}

namespace LegacyLoginList {

namespace {

[[noreturn]] void fail(const std::string& text) { throw LoginItemsFailure::scriptFailed(text); }

// The live list is the autostart folder, readable as files: it is unavailable only when that folder
// cannot be opened.
std::string unavailableText() {
    // Starts in lower case because `fail` places it after the "Login items could not be read: "
    // prefix.
    return tr(
        "the folder of apps that open at login could not be opened on this computer. Check that your account can "
        "read it, then scan again.");
}
std::string ambiguousText() {
    return tr("The login item was ambiguous or its removal could not be verified. Scan again.");
}
std::string restoreFailedText() {
    return tr("The login item could not be restored with its original name, path and hidden setting.");
}

// A text shorter than the prefix gives false and does not throw, since `compare` clamps the length
// and position 0 is valid even for an empty text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Holds one of two routes. Either `list` is set and `records` is its snapshot, or `list` is empty
// and `script` is the callback to run. Callers test `list` before they touch the other two.
struct Route {
    std::optional<SessionList> list;
    std::vector<Record> records;
    std::function<ScriptValue(const std::string&)> script;
};

// An empty snapshot is still an answer and selects the list; only a snapshot of nothing moves on
// to System Events. The records are as old as this call, so code that changes the list must take
// another snapshot to see the result.
Route route(const Backend& backend) {
    if (backend.sessionList && backend.sessionList->snapshot) {
        if (auto records = backend.sessionList->snapshot()) return Route{backend.sessionList, std::move(*records), {}};
    }
    // Both callbacks are tested as well as the permission, because calling an empty
    // `std::function` throws `std::bad_function_call` in place of the failure below.
    if (backend.systemEventsAllowed && backend.systemEventsAllowed() && backend.systemEvents) {
        return Route{std::nullopt, {}, backend.systemEvents};
    }
    fail(unavailableText());
}

// Makes a script string literal. Backslashes and quotes are escaped so that a name cannot end the
// literal early: a"b\c becomes "a\"b\\c". Other characters, line feeds included, pass through as
// they are.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '"') {
            result += "\\\"";
        } else {
            result += c;
        }
    }
    return result + "\"";
}

// Puts the entry's values into three variables ahead of the script body, so the body is fixed text
// and `quoted` is the one place where names and paths need escaping. The closing line feed keeps
// the body's first line apart from the last `set`.
std::string header(const LegacyLoginItems::Entry& entry) {
    return "set expectedName to " + quoted(entry.name) + "\nset expectedPath to " + quoted(entry.path) +
           "\nset expectedHidden to " + (entry.hidden ? "true" : "false") + "\n";
}

std::string lines(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t at = 0; at < parts.size(); ++at) text += (at == 0 ? "" : "\n") + parts[at];
    return text;
}

// Type and value must both match, so the scripts' other answers (0, -2, -3) and a result of
// another type all count as failure.
bool isLong(const ScriptValue& value, std::int64_t expected) {
    return value.type == "long" && value.integer == expected;
}

// A change through System Events: the entry checked once more, then the script, whose only
// success is the integer 1.
void runChange(const Route& chosen, const LegacyLoginItems::Entry& entry, const std::string& script,
               const std::string& changedText, const std::string& failedText) {
    concurrency::checkCancellation();
    if (!AppStartupItems::isActionable(entry)) fail(changedText);
    if (!isLong(chosen.script(script), 1)) fail(failedText);
    // A cancellation noticed here comes after the script has made its change, and nothing here
    // undoes it.
    concurrency::checkCancellation();
}

// ---- The autostart folder ----

std::uint32_t identifierOf(const std::string& name) {
    // 32-bit FNV-1a over the bytes, wrapping on overflow. The same name gives the same number in a
    // later listing, which is how `remove` finds an entry again. Two names may share a number, so
    // callers must compare more than the identifier. The unsigned loop variable keeps bytes above
    // 127 from being sign-extended.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

// Keeps the record used for matching together with the platform entry it came from, since
// switching needs the latter.
struct Listed {
    Record record;
    platform::Autostart::Entry entry;
};

// Returns the entries in the wanted state, switched off or not. Nothing means the folder could not
// be listed; an empty vector means it was listed and holds no such entry. Callers treat the two
// differently.
std::optional<std::vector<Listed>> listFolder(const std::string& folder, bool switchedOff) {
    auto entries = platform::Autostart::list(folder);
    if (!entries) return std::nullopt;
    const std::string searchPath = platform::DesktopEntry::currentSearchPath();
    std::vector<Listed> result;
    for (auto& entry : *entries) {
        if (entry.switchedOff() != switchedOff) continue;
        const std::string name = platform::PathText::lastComponent(entry.file);
        Record record;
        record.identifier = identifierOf(name);
        record.path = entry.program(searchPath);
        const std::string title = entry.value("Name");
        // Without a title the name is the file name less its last 8 characters, the length of
        // ".desktop": "demo.desktop" gives "demo". On a name shorter than 8 the subtraction wraps
        // to a huge count and `substr` returns the whole name.
        record.name = !title.empty() ? title : name.substr(0, name.size() - 8);
        // The entry is moved last, after the program and title have been read from it.
        result.push_back(Listed{record, std::move(entry)});
    }
    return result;
}

// The login scripts run as they are: each is a record of its own, which has no switch.
std::vector<Record> scriptRecords(const std::vector<std::string>& scripts) {
    // The identifier is taken from the whole path, while a folder entry's comes from its file
    // name. A script's record can therefore be rebuilt from its path alone, which `remove` relies
    // on.
    std::vector<Record> records;
    for (const auto& script : scripts) {
        Record record;
        record.identifier = identifierOf(script);
        record.name = platform::PathText::lastComponent(script);
        record.path = script;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

std::string autostartFolder(const std::string& home) { return platform::Autostart::userFolder(home); }

// The callbacks capture the folder and home by value, so the list can outlive this call. Without
// `scriptsHome` no path counts as a script, and scripts are neither listed nor switched. The
// callbacks dereference `scriptsHome` only after testing it or after `isScript` returned true.
SessionList autostartList(const std::string& folder, const std::optional<std::string>& scriptsHome) {
    SessionList list;
    list.switchesEntries = true;
    const auto isScript = [scriptsHome](const std::string& path) {
        return scriptsHome && platform::Autostart::isScript(*scriptsHome, path);
    };
    list.snapshot = [folder, scriptsHome]() -> std::optional<std::vector<Record>> {
        auto listed = listFolder(folder, false);
        if (!listed) return std::nullopt;
        std::vector<Record> records;
        for (auto& item : *listed) records.push_back(item.record);
        if (scriptsHome) {
            for (auto& record : scriptRecords(platform::Autostart::scripts(*scriptsHome))) {
                records.push_back(std::move(record));
            }
        }
        return records;
    };
    list.modeOf = [scriptsHome, isScript](const std::string& path) -> std::optional<std::uint32_t> {
        if (!isScript(path)) return std::nullopt;
        return platform::Autostart::scriptMode(*scriptsHome, path);
    };
    list.remove = [folder, scriptsHome, isScript](const Record& record, std::optional<std::uint32_t> mode) {
        // A script's own record (an entry may start a script too: that entry is switched itself).
        if (isScript(record.path) && scriptRecords({record.path}).front() == record) {
            // The scripts are listed afresh, so one that left the list after the caller's snapshot
            // gives false instead of being switched.
            const auto scripts = platform::Autostart::scripts(*scriptsHome);
            if (std::find(scripts.begin(), scripts.end(), record.path) == scripts.end()) return false;
            try {
                platform::Autostart::switchScriptOff(*scriptsHome, record.path, mode);
            } catch (const platform::Autostart::ScriptSwitchError& error) {
                throw LoginItemsFailure::switchFailed(tr("The login script could not be switched off: ") +
                                                      error.what());
            }
            return true;
        }
        const auto listed = listFolder(folder, false);
        if (!listed) return false;
        const Listed* match = nullptr;
        for (const auto& item : *listed) {
            // The identifier must point to exactly one entry in a fresh listing. Two entries with
            // the same hash are refused, since picking one could switch the wrong file.
            if (item.record.identifier != record.identifier) continue;
            if (match != nullptr) return false;
            match = &item;
        }
        // The whole record is compared, so an entry whose title or program changed since the
        // snapshot is left alone.
        if (match == nullptr || !(match->record == record)) return false;
        try {
            // The entry is switched off, not deleted. `insert` later looks among the switched-off
            // entries and turns the same one on again.
            platform::Autostart::setSwitchedOff(match->entry, true);
        } catch (const std::exception& error) {
            throw LoginItemsFailure::switchFailed(tr("The login item could not be switched off: ") + error.what());
        }
        return true;
    };
    list.insert = [folder, scriptsHome, isScript](const std::string& name, const std::string& path, bool hidden,
                                                  std::optional<std::uint32_t> mode) {
        // The desktop has no "open hidden": an item saved that way cannot be put back as it was.
        if (hidden || name.find('\n') != std::string::npos || path.find('\n') != std::string::npos) return false;
        try {
            // A switched-off entry is tried first, so an item that `remove` switched off returns
            // through its own file. When nothing matches, or the folder cannot be listed, the
            // script and new-file cases below take over.
            if (const auto off = listFolder(folder, true)) {
                for (const auto& item : *off) {
                    if (item.record.name == name && item.record.path == path) {
                        platform::Autostart::setSwitchedOff(item.entry, false);
                        return true;
                    }
                }
            }
            // The name must be the script's file name, as `scriptRecords` sets it. A script saved
            // under another title came from a folder entry and is handled as one below.
            if (isScript(path) && name == platform::PathText::lastComponent(path)) {
                // A script is switched on where it is, never written again as an entry.
                try {
                    platform::Autostart::switchScriptOn(*scriptsHome, path, mode);
                } catch (const platform::Autostart::ScriptSwitchError& error) {
                    throw LoginItemsFailure::switchFailed(tr("The login script could not be switched on: ") +
                                                          error.what());
                }
                return true;
            }
            std::string stem;
            // Other characters become dashes, so "My App!" gives "My-App-". A slash is replaced
            // too, which keeps the new file directly inside the folder.
            for (char c : name) stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '-';
            if (stem.empty()) stem = "login-item";
            std::string file = folder + "/" + stem + ".desktop";
            // A file name counts as free only when `access` fails with ENOENT; any other error is
            // treated as taken. `errno` is read only after a failed call. The names run from
            // "demo.desktop" through "demo-2.desktop" to "demo-100.desktop", and when all 100 are
            // taken the insert is refused.
            for (int suffix = 2; ::access(file.c_str(), F_OK) == 0 || errno != ENOENT; ++suffix) {
                if (suffix > 100) return false;
                file = folder + "/" + stem + "-" + std::to_string(suffix) + ".desktop";
            }
            return platform::Autostart::create(file, platform::Autostart::entryText(name, path));
        } catch (const LoginItemsFailure&) {
            throw;
        } catch (const std::exception& error) {
            throw LoginItemsFailure::switchFailed(tr("The login item could not be switched on: ") + error.what());
        }
    };
    return list;
}

Backend Backend::live() {
    Backend backend;
    const std::string home = platform::currentUserHome().value_or("");
    backend.sessionList = autostartList(autostartFolder(home), home);
    // No System Events here: the desktop's list is always readable as files.
    backend.systemEventsAllowed = [] { return false; };
    return backend;
}

// Turns raw records into entries for both routes of `capture`. One duplicate identifier rejects
// the whole list, because a later change could not tell the two apart.
std::vector<LegacyLoginItems::Entry> entries(const std::vector<Record>& records) {
    std::vector<LegacyLoginItems::Entry> result;
    std::map<std::string, int> seen;
    for (const auto& record : records) {
        LegacyLoginItems::Entry entry;
        entry.name = record.name;
        entry.path = record.path;
        // An absolute path is resolved now, and `isSwitchable` resolves it again later to notice a
        // change. Any other text is copied as it is, which is what that check expects for it.
        entry.canonicalPath = startsWith(record.path, "/") ? SafetyGuard::resolveFully(record.path) : record.path;
        entry.hidden = record.hidden;
        // The counter is read before it is raised: the first record with an ID sees 0 and passes,
        // the second sees 1 and fails.
        if (seen[AppStartupItems::legacyEntryID(entry)]++ > 0) {
            fail(tr("Duplicate login item records could not be distinguished safely."));
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// Accepts a list of {name, path} or {name, path, hidden} and is strict about types. A single
// malformed record fails the whole reading, so a partial list is never returned. The name may not
// be empty, but the path may.
std::vector<LegacyLoginItems::Entry> parse(const ScriptValue& result) {
    if (result.type != "list") fail(tr("System Events did not return a login item list."));
    std::vector<Record> records;
    for (const auto& item : result.items) {
        if (item.type != "list" || item.items.size() < 2 || item.items.size() > 3 || item.items[0].type != "utxt" ||
            item.items[1].type != "utxt" || item.items[0].text.empty()) {
            fail(tr("System Events returned an incomplete login item record."));
        }
        Record record;
        record.name = item.items[0].text;
        record.path = item.items[1].text;
        if (item.items.size() == 3) {
            if (item.items[2].type != "bool") fail(tr("System Events returned an invalid hidden setting."));
            record.hidden = item.items[2].boolean;
        }
        records.push_back(std::move(record));
    }
    return entries(records);
}

// The order name, path, hidden is the one `parse` reads by position; the two must change together.
std::string listScript() {
    return lines({"tell application \"System Events\"", "    set resultItems to {}",
                  "    repeat with loginRecord in login items",
                  "        set end of resultItems to {name of loginRecord as text, path of loginRecord as text, hidden "
                  "of loginRecord as boolean}",
                  "    end repeat", "    return resultItems", "end tell"});
}

// Answers 1 when no item with this name and path remains, which includes the case where none was
// there to begin with. It answers -3 if a match has another hidden setting, -2 for several matches
// and 0 if one is still present after the deletion. The `considering` block is needed because
// script text comparison ignores case by default.
std::string removalScript(const LegacyLoginItems::Entry& entry) {
    return header(entry) +
           lines({"considering case, diacriticals, hyphens, punctuation and white space",
                  "tell application \"System Events\"", "    set matchCount to 0",
                  "    set matchedRecord to missing value", "    repeat with loginRecord in login items",
                  "        if (name of loginRecord as text) is expectedName and (path of loginRecord as text) is "
                  "expectedPath then",
                  "            if (hidden of loginRecord as boolean) is not expectedHidden then return -3",
                  "            set matchCount to matchCount + 1",
                  "            set matchedRecord to contents of loginRecord", "        end if", "    end repeat",
                  "    if matchCount > 1 then return -2", "    if matchCount is 1 then delete matchedRecord",
                  "    repeat with loginRecord in login items",
                  "        if (name of loginRecord as text) is expectedName and (path of loginRecord as text) is "
                  "expectedPath then return 0",
                  "    end repeat", "    return 1", "end tell", "end considering"});
}

// Looks for the path first: another name there gives -2, another hidden setting -3, so a differing
// item is not doubled. A new item is made only when none has the path. The second pass then counts
// exact matches and answers 1 for exactly one, otherwise 0, so running it again on a restored item
// succeeds without adding another.
std::string restorationScript(const LegacyLoginItems::Entry& entry) {
    return header(entry) +
           lines({"considering case, diacriticals, hyphens, punctuation and white space",
                  "tell application \"System Events\"",
                  "    set matchCount to 0",
                  "    repeat with loginRecord in login items",
                  "        if (path of loginRecord as text) is expectedPath then",
                  "            if (name of loginRecord as text) is not expectedName then return -2",
                  "            if (hidden of loginRecord as boolean) is not expectedHidden then return -3",
                  "            set matchCount to matchCount + 1",
                  "        end if",
                  "    end repeat",
                  "    if matchCount > 1 then return -2",
                  "    if matchCount is 0 then",
                  "        make new login item at end with properties {name:expectedName, path:expectedPath, "
                  "hidden:expectedHidden}",
                  "    end if",
                  "    set matchCount to 0",
                  "    repeat with loginRecord in login items",
                  "        if (name of loginRecord as text) is expectedName and (path of loginRecord as text) is "
                  "expectedPath and (hidden of loginRecord as boolean) is expectedHidden then",
                  "            set matchCount to matchCount + 1",
                  "        end if",
                  "    end repeat",
                  "    if matchCount is 1 then return 1",
                  "    return 0",
                  "end tell",
                  "end considering"});
}

// Checks that the entry still means what it meant when captured. An absolute path must resolve to
// the same canonical path as before. Other text, such as a bare command, has nothing to resolve
// and must merely equal its canonical copy. NUL is refused because it would cut the text short in
// system calls.
bool isSwitchable(const LegacyLoginItems::Entry& entry) {
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) return false;
    if (entry.path.find('\0') != std::string::npos) return false;
    if (!startsWith(entry.path, "/")) return entry.canonicalPath == entry.path;
    return SafetyGuard::resolveFully(entry.path) == entry.canonicalPath;
}

// The choice depends on the configured list, not on the route taken, so it can be made before any
// snapshot.
bool isActionable(const LegacyLoginItems::Entry& entry, const Backend& backend) {
    if (backend.sessionList && backend.sessionList->switchesEntries) return isSwitchable(entry);
    return AppStartupItems::isActionable(entry);
}

std::vector<LegacyLoginItems::Entry> capture(const Backend& backend) {
    concurrency::checkCancellation();
    auto chosen = route(backend);
    if (chosen.list) {
        auto result = entries(chosen.records);
        concurrency::checkCancellation();
        return result;
    }
    concurrency::checkCancellation();
    auto result = parse(chosen.script(listScript()));
    concurrency::checkCancellation();
    return result;
}

// Reads the mode as it is at the time of the call. A caller who wants the value from before a
// removal must ask before calling `remove`.
std::optional<std::uint32_t> savedMode(const LegacyLoginItems::Entry& entry, const Backend& backend) {
    if (!backend.sessionList || !backend.sessionList->modeOf) return std::nullopt;
    return backend.sessionList->modeOf(entry.path);
}

// An item that is already gone counts as removed: with no match the change is skipped and only the
// final check runs.
void remove(const LegacyLoginItems::Entry& entry, const Backend& backend, std::optional<std::uint32_t> mode) {
    concurrency::checkCancellation();
    if (!isActionable(entry, backend)) fail(tr("The login item path changed or cannot be verified. Scan again."));
    auto chosen = route(backend);
    if (!chosen.list) {
        runChange(chosen, entry, removalScript(entry), tr("The login item path changed. Scan again."), ambiguousText());
        return;
    }
    std::vector<Record> matches;
    for (const auto& record : chosen.records) {
        // The hidden setting is left out of the match on purpose of the check below: an item that
        // differs only there is refused, not taken for absent.
        if (record.name == entry.name && record.path == entry.path) matches.push_back(record);
    }
    if (matches.size() > 1) fail(ambiguousText());
    if (matches.size() == 1) {
        if (matches.front().hidden != entry.hidden) fail(ambiguousText());
        // Checked again because taking the snapshot left time for the path to change since the
        // first check.
        if (!isActionable(entry, backend)) fail(tr("The login item path changed. Scan again."));
        if (!chosen.list->remove(matches.front(), mode)) fail(ambiguousText());
    }
    // `chosen.records` predates the change, so a new snapshot decides. If it cannot be taken, the
    // removal is unproven and reported as failed.
    const auto after = chosen.list->snapshot();
    if (!after) fail(ambiguousText());
    for (const auto& record : *after) {
        if (record.name == entry.name && record.path == entry.path) fail(ambiguousText());
    }
    concurrency::checkCancellation();
}

void restore(const LegacyLoginItems::Entry& entry, const Backend& backend, std::optional<std::uint32_t> mode) {
    concurrency::checkCancellation();
    struct stat status {};
    // A list that switches its entries needs the entry, not its program, to put it back.
    const bool switches = backend.sessionList && backend.sessionList->switchesEntries;
    // `lstat` does not follow links, so a link at the path is enough even when its target is
    // missing.
    if (!isActionable(entry, backend) || (!switches && ::lstat(entry.path.c_str(), &status) != 0)) {
        fail(tr("The saved application moved or is missing. Restore it before re-enabling this login item."));
    }
    auto chosen = route(backend);
    if (!chosen.list) {
        runChange(chosen, entry, restorationScript(entry), tr("The saved application path changed."),
                  restoreFailedText());
        return;
    }
    std::vector<Record> samePath;
    for (const auto& record : chosen.records) {
        // Matched by path alone, so the same program listed under another name is found and
        // refused below, not added a second time.
        if (record.path == entry.path) samePath.push_back(record);
    }
    if (samePath.size() > 1) fail(restoreFailedText());
    // An item that is already there with the same name and hidden setting needs no insert, which
    // makes a repeated restore succeed.
    if (samePath.size() == 1) {
        if (samePath.front().name != entry.name || samePath.front().hidden != entry.hidden) fail(restoreFailedText());
    } else {
        if (!isActionable(entry, backend)) fail(tr("The saved application path changed."));
        if (!chosen.list->insert(entry.name, entry.path, entry.hidden, mode)) fail(restoreFailedText());
    }
    const auto after = chosen.list->snapshot();
    if (!after) fail(restoreFailedText());
    int same = 0;
    for (const auto& record : *after) {
        if (record.name == entry.name && record.path == entry.path && record.hidden == entry.hidden) ++same;
    }
    // A true result from `insert` is not enough: exactly one full match must be listed. Zero means
    // it did not take effect, two that it was doubled.
    if (same != 1) fail(restoreFailedText());
    concurrency::checkCancellation();
}

// The error number is judged first, then the error message, then missing output, so output that
// arrives along with an error is ignored.
std::vector<LoginItem> parseLoginItems(const std::optional<std::string>& output, std::optional<int> errorNumber,
                                       const std::optional<std::string>& errorMessage) {
    if (errorNumber) {
        if (*errorNumber == -1743 || *errorNumber == -1744) throw LoginItemsFailure::automationDenied();
        if (errorMessage) throw LoginItemsFailure::scriptFailed(*errorMessage);
        std::string text = tr("the login item script stopped with error %1");
        // A translation must keep "%1": if `find` misses it, `replace` throws `std::out_of_range`.
        text.replace(text.find("%1"), 2, std::to_string(*errorNumber));
        throw LoginItemsFailure::scriptFailed(text);
    }
    if (errorMessage) throw LoginItemsFailure::scriptFailed(*errorMessage);
    if (!output) throw LoginItemsFailure::scriptFailed(tr("System Events did not return a login item list."));
    std::vector<LoginItem> items;
    std::string text = *output;
    // Every line end, CRLF included, splits; empty lines drop out.
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = text[at];
        // The byte length of a line end starting here, or 0 for ordinary text. The multi-byte ones
        // are the UTF-8 forms of U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8 and A9). The bounds
        // tests keep a text cut off inside such a sequence from being read past its end.
        std::size_t length = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f')
            length = 1;
        else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85)
            length = 2;
        else if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            length = 3;
        }
        if (length == 0) {
            current += static_cast<char>(c);
            continue;
        }
        if (!current.empty()) parts.push_back(current);
        current.clear();
        // The loop itself steps over one byte, so only the rest is added: 2 for a three-byte line
        // end, 0 for a line feed.
        at += length - 1;
    }
    if (!current.empty()) parts.push_back(current);
    for (const auto& line : parts) {
        // The first tab parts name from path, and later tabs stay in the path. "Demo\t/opt/demo"
        // gives both, "Demo" alone gives an empty path, and a line that begins with a tab has no
        // name and is dropped.
        const auto tab = line.find('\t');
        LoginItem item{tab == std::string::npos ? line : line.substr(0, tab),
                       tab == std::string::npos ? "" : line.substr(tab + 1)};
        if (!item.name.empty()) items.push_back(std::move(item));
    }
    return items;
}

}  // namespace LegacyLoginList

}  // namespace sorvanto
