#pragma once
// The privacy scanner: browser traces of Safari, Firefox and the Chromium family, the system's
// recent-item lists and the remembered Wi-Fi networks, as one "Privacy Check" category; the
// readers it builds on; the scripts that edit traces out of the browsers' own databases and JSON
// files; and the cleaning of one selected privacy item.
//
// Browser data that an account syncs is listed but never removed here. A browser's files are
// only changed after the browser has been asked to quit, and each change is preceded by the
// cleaning executor's re-validation of the path and its running-application check.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/RunningAppsGate.h"
#include "model/AppLookup.h"
#include "model/CleanItem.h"
#include "model/ModuleScanner.h"
#include "model/PerformOptions.h"
#include "modules/privacy/BrowserRoots.h"
#include "modules/privacy/WiFiNetworks.h"
#include "platform/CommandRunner.h"
#include "platform/NetworkManager.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Sleep.h"

namespace sorvanto {

class PrivacyScanner : public ModuleScanner {
public:
    // ---- Readers ----

    struct ChromiumBrowser {
        std::string name;
        std::string bundleID;
        std::string folder;  // below the user's Library/Application Support on a Mac
        bool operator==(const ChromiumBrowser&) const = default;
    };

    struct ChromiumProfile {
        std::string browser;
        std::string bundleID;
        std::string path;
        // A profile of a Flatpak or snap package: the root its items stay inside and the
        // packaging's name; empty for the browser's own places.
        std::string allowedRoot = {};
        std::string kind = {};
        bool operator==(const ChromiumProfile&) const = default;
    };

    // The Chromium-family browsers, in discovery order: the six of both platforms, then
    // Chromium, which only this platform's distributions ship.
    static const std::vector<ChromiumBrowser>& chromiumBrowsers();
    // The children named "Default" or beginning with "Profile " of each browser's folder, in
    // table order and then listing order. Never fails.
    static std::vector<ChromiumProfile> chromiumProfiles(const BrowserRoots& roots);
    // The same for the places the browsers use on this platform.
    static std::vector<ChromiumProfile> chromiumProfiles(const std::string& home);

    // The bytes of a browser file, read without following a link, refusing anything but a
    // single-linked regular file of at most 16 MiB that stays unchanged while it is read. Every
    // refusal throws installFailed "The browser database format is not supported. Its data was
    // kept."; cancellation throws CancellationError.
    static std::string readBrowserJSON(const std::string& path);
    // The value's truth when it is a JSON boolean; none for numbers, strings and absent values.
    static std::optional<bool> jsonBoolean(const nlohmann::json* value);

    // ---- Edit scripts ----

    // Runs sqlite3 read-only to inspect a database (executable, arguments, time limit).
    using Inspector = std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)>;

    static std::string firefoxHistorySQL(const std::string& path, bool downloadsOnly,
                                         const Inspector& inspect = CommandRunner::run);
    static std::string chromiumHistorySQL(const std::string& path, bool downloadsOnly,
                                          const Inspector& inspect = CommandRunner::run);
    // `table` and `condition` are fixed texts of the callers, never read from a database.
    static std::string searchQueriesSQL(const std::string& path, const std::string& table,
                                        const std::optional<std::string>& condition,
                                        const Inspector& inspect = CommandRunner::run);
    static std::string firefoxPasswordsJSON(const std::string& bytes);
    // The website logins out of a Firefox "logins.db" (its local and synced tables); the
    // "chrome://" logins, the browser's own account keys, stay.
    static std::string firefoxLoginsSQL(const std::string& path, const Inspector& inspect = CommandRunner::run);
    static std::string firefoxDownloadsJSON(const std::string& bytes);

    // ---- Cleaning ----

    // The privacy action id: "privacy|" + bundle id + "|" + mode.
    struct Action {
        std::string bundleID;
        std::string mode;
        bool operator==(const Action&) const = default;
    };
    static std::string actionID(const std::string& bundleID, const std::string& mode);
    // Split at the first two "|", empty fields kept; none unless the first field is "privacy"
    // and there are three fields.
    static std::optional<Action> parseActionID(const std::string& actionID);

    // The database modes; the script of each is built here, never taken from the id.
    static constexpr const char* kChromiumHistory = "sql:chromiumHistory";
    static constexpr const char* kChromiumSearchQueries = "sql:chromiumSearchQueries";
    static constexpr const char* kChromiumDownloads = "sql:chromiumDownloads";
    static constexpr const char* kChromiumAutofill = "sql:chromiumAutofill";
    // The spelling earlier results carry for the Chromium autofill item; read as kChromiumAutofill.
    static constexpr const char* kChromiumAutofillLegacy = "sql:DELETE FROM autofill;";
    static constexpr const char* kFirefoxHistory = "sql:firefoxHistory";
    static constexpr const char* kFirefoxDownloads = "sql:firefoxDownloads";
    static constexpr const char* kFirefoxSearchQueries = "sql:firefoxSearchQueries";
    static constexpr const char* kFirefoxPasswords = "firefoxPasswords";
    static constexpr const char* kFullDiskAccessSettings = "settings:fullDiskAccess";

    // What cleaning reaches of the system besides the preflight runtime.
    struct CleanServices {
        // Shows the quit sheet; without one the sheet counts as unavailable.
        RunningAppsGate::Presenter presenter;
        RunningAppsGate::Runtime gate;
        std::function<void(const std::string&)> openLink;
        Inspector inspect = CommandRunner::run;
        // Runs sqlite3 with the script on its standard input.
        std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&,
                                            const std::optional<std::string>&, double)>
            runWithInput = CommandRunner::runWithInput;
        // Replaces a file atomically; the new file has the given permission bits from its creation.
        std::function<void(const std::string&, const std::string&, mode_t)> writeFile;
        // A browser asked to quit may take a while to end (its helpers, its profile's lock): it
        // is waited for this long at most, looking again after each pause. The pause returns
        // early when the task is cancelled.
        std::chrono::milliseconds quitWait = std::chrono::seconds(20);
        const concurrency::Clock* clock = &concurrency::SystemClock::shared();
        std::function<void()> pause = [] { concurrency::sleepFor(std::chrono::milliseconds(250)); };

        // openLink through the permissions subsystem, the live atomic write.
        static CleanServices live(RunningAppsGate::Presenter presenter);
    };

    // Carries out one privacy item and returns the bytes freed. Throws the failures the item
    // reports (installFailed texts, CleanupPreflight and SafetyGuard failures, gate failures,
    // file errors) and CancellationError.
    static std::int64_t clean(const CleanItem& item, const std::string& bundleID, const std::string& mode,
                              const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                              const CleanServices& services);

    // ---- The scanner ----

    struct Runtime {
        std::function<BrowserRoots(const std::string& home)> roots = BrowserRoots::live;
        std::function<WiFiNetworks::Reading()> wifi = [] { return WiFiNetworks::read(); };
        // The Wi-Fi client named in the commands that forget a network.
        std::string wifiClient = platform::NetworkManager::client();
        std::function<std::optional<AppLookup::App>(const std::string&)> appLookup = [](const std::string& id) {
            return AppLookup::app(id);
        };
    };

    PrivacyScanner() = default;
    explicit PrivacyScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // The allocated bytes below a path: 0 when the task is cancelled or listing the path would be
    // blocked.
    static std::int64_t measure(const std::string& path);

private:
    Runtime runtime_;
};

}  // namespace sorvanto
