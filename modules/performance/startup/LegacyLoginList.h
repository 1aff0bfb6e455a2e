#pragma once
// The user's session login list: the items opened at login, each with a name, a path and a
// hidden flag. It is read, and one entry removed or put back, through the session list when that
// can be read, else through System Events scripts when automation of System Events is already
// allowed; nothing here ever asks for that permission. A removal or restoration acts on exactly
// one matching item, refuses a path that changed since it was read, and reads the list again to
// verify its effect.
//
// Here the session list is the desktop's autostart folder of the user and its login scripts
// (platform/Autostart.h): see docs/architecture.md for how its entries are read as login items.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/records/LegacyLoginItems.h"
#include "modules/applications/AppLegacyLoginItemRemoval.h"

namespace sorvanto {

// The failure of every login-item operation: a script failure with its message, or automation of
// System Events not allowed. Its text is the user-facing description.
class LoginItemsFailure : public AppActions::LoginItemsError {
public:
    enum class Kind { scriptFailed, automationDenied };
    static LoginItemsFailure scriptFailed(const std::string& message);
    static LoginItemsFailure automationDenied();
    // An item that could not be switched off or on, with the reason (`text` is shown as it is).
    static LoginItemsFailure switchFailed(const std::string& text);
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    bool operator==(const LoginItemsFailure& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    LoginItemsFailure(Kind kind, std::string message, const std::string& text)
        : AppActions::LoginItemsError(text), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

namespace LegacyLoginList {

struct Record {
    std::uint32_t identifier = 0;
    std::string name;
    std::string path;
    bool hidden = false;
    bool operator==(const Record&) const = default;
};

struct SessionList {
    std::function<std::optional<std::vector<Record>>()> snapshot;
    // `mode` is the one saved for a login script switched by its execute bits (savedMode): a
    // script whose mode is no longer that one is refused, and switching it on gives it back.
    std::function<bool(const Record&, std::optional<std::uint32_t> mode)> remove;
    std::function<bool(const std::string& name, const std::string& path, bool hidden,
                       std::optional<std::uint32_t> mode)>
        insert;
    // The mode to save before an item is switched off (see remove); nothing for other items.
    std::function<std::optional<std::uint32_t>(const std::string& path)> modeOf;
    // The list switches its entries themselves (the desktop's autostart entries, each a file of
    // its own): a program path is shown, never opened or acted on, so switching an entry off or
    // on needs no program path that resolves to itself.
    bool switchesEntries = false;
};

// A script result: a list, a 32-bit integer ("long"), a Boolean ("bool") or a text ("utxt").
struct ScriptValue {
    std::string type;
    std::int64_t integer = 0;
    bool boolean = false;
    std::string text;
    std::vector<ScriptValue> items;
};

struct Backend {
    std::optional<SessionList> sessionList;
    std::function<bool()> systemEventsAllowed;
    // Runs a script source and returns its result, or throws LoginItemsFailure.
    std::function<ScriptValue(const std::string& source)> systemEvents;

    // The autostart folder of the current user's home as the session list; no System Events.
    static Backend live();
};

// The session list over an autostart folder (platform/Autostart.h) and, given a home, the login
// scripts of that home's script folders as items of their own, switched as the platform layer
// switches them (by their execute bits, or the name of a sourced one).
SessionList autostartList(const std::string& folder, const std::optional<std::string>& scriptsHome = std::nullopt);
// The user's autostart folder of a home (platform::Autostart::userFolder).
std::string autostartFolder(const std::string& home);

// Whether a saved entry may be switched off or on through `backend`: the entry's own check
// (AppStartupItems::isActionable) for a list that opens what its items name; for a list that
// switches its entries themselves, a name without NUL and a path without NUL that, when it is
// absolute, still resolves to where it resolved when read (a command found through a link, or a
// command not found at all, can be switched).
bool isActionable(const LegacyLoginItems::Entry& entry, const Backend& backend);
bool isSwitchable(const LegacyLoginItems::Entry& entry);

std::vector<LegacyLoginItems::Entry> capture(const Backend& backend);
// The mode to keep with the record of an entry before it is switched off, so that switching it on
// gives back exactly what it had (a login script run by its execute bits); nothing for others.
std::optional<std::uint32_t> savedMode(const LegacyLoginItems::Entry& entry, const Backend& backend);
void remove(const LegacyLoginItems::Entry& entry, const Backend& backend,
            std::optional<std::uint32_t> mode = std::nullopt);
void restore(const LegacyLoginItems::Entry& entry, const Backend& backend,
             std::optional<std::uint32_t> mode = std::nullopt);

std::vector<LegacyLoginItems::Entry> entries(const std::vector<Record>& records);
std::vector<LegacyLoginItems::Entry> parse(const ScriptValue& result);
std::string listScript();
std::string removalScript(const LegacyLoginItems::Entry& entry);
std::string restorationScript(const LegacyLoginItems::Entry& entry);

// What a script's error number and message, or its output, mean: automation denied for -1743
// and -1744, a script failure otherwise; without an error, the output's lines ("name<TAB>path").
struct LoginItem {
    std::string name;
    std::string path;
    bool operator==(const LoginItem&) const = default;
};
std::vector<LoginItem> parseLoginItems(const std::optional<std::string>& output, std::optional<int> errorNumber,
                                       const std::optional<std::string>& errorMessage);

}  // namespace LegacyLoginList

}  // namespace sorvanto
