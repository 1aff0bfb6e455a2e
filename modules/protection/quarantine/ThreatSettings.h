#pragma once
// Threats that are settings rather than files: a line in the user's crontab, a configuration
// profile, a browser start page. Only crontab lines are removed by the application itself, after
// a recovery record that keeps the exact line is written; profiles and start pages are read, and
// a request to remove one is answered with guidance. The reading side (crontab entries, the
// command-line helpers, `threatDigest`, the profile and start-page values) is the collectors'
// own, so a setting is identified by the same digest between scan and removal.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "modules/protection/collectors/ThreatCommandLine.h"
#include "modules/protection/collectors/ThreatCron.h"
#include "modules/protection/collectors/ThreatSettings.h"
#include "platform/Dates.h"
#include "platform/SystemTools.h"

namespace sorvanto {

namespace ThreatRecovery {

enum class Kind { cron };

struct Record {
    std::string id;  // upper-case UUID, also the file name without ".json"
    Kind kind = Kind::cron;
    std::string name;
    std::string detail;    // the removed entry's command
    std::string original;  // the removed line exactly, without its line break
    std::string digest;    // threatDigest(original)
    Date date;
    // How many identical copies of the line were removed; written as "count" when above 1, and
    // read as 1 when absent, so records of a single line keep their seven keys.
    std::int64_t count = 1;

    bool operator==(const Record&) const = default;
};

// "Threat Recovery" in the application's data folder of the home (platform/OwnFolders.h).
std::string folderPath(const std::string& home);
// The validated store folder (made with its chain, mode 0700, when `create`); refuses with
// CleanupPreflight::Failure::changed(folder).
std::string root(const std::string& home, bool create);
Record save(const Record& record, const std::string& home);
// Every readable record, newest first; never fails.
std::vector<Record> records(const std::string& home);
Record record(const std::string& id, const std::string& home);
void remove(const Record& record, const std::string& home);
std::vector<CleanItem> items(const std::string& home);

}  // namespace ThreatRecovery

namespace ThreatCron {

struct Runtime {
    // The user's crontab, or nothing when there is none; throws when it cannot be read.
    std::function<std::optional<std::string>()> read;
    // Replaces the user's crontab; throws.
    std::function<void(const std::string& text)> write;

    // Through the system's crontab program (`program`: its path; the default is the system's).
    static Runtime live(const std::string& program = platform::SystemTools::crontab());
};

std::string removing(const std::string& line, const std::string& text);
// Removes the line whose digest is `digest` (every identical copy of it), keeping a recovery
// record; returns 0.
std::int64_t remove(const CleanItem& item, const std::string& digest, const PerformOptions& options,
                    const Runtime& runtime);
// Puts the removed line back at the end of the crontab, as many copies as were removed.
void restore(const ThreatRecovery::Record& record, const PerformOptions& options, const Runtime& runtime);

std::string changedMessage();
std::string updateFailedMessage();

}  // namespace ThreatCron

namespace ThreatProfiles {

// Preference domain to browser name.
const std::vector<std::pair<std::string, std::string>>& chromiumDomains();
const std::set<std::string>& chromiumKeys();
const std::set<std::string>& safariKeys();

// Whether this system has configuration profiles at all: only where its profiles tool exists.
// This platform has neither, so the scan does not offer the check.
bool available();
// The output of the system's profiles tool. This platform has no configuration profiles and no
// such tool: the read answers nothing, as it does when the tool fails.
std::optional<std::string> read();
std::vector<Profile> parse(std::string_view bytes);
// On a dry run 0; otherwise opens the profiles settings and fails with the guidance text.
std::int64_t remove(const CleanItem& item, const PerformOptions& options);
void openSettings();

}  // namespace ThreatProfiles

namespace ThreatHomepages {

std::vector<Setting> safari(const std::string& home);
std::vector<Setting> chromium(std::string_view bytes, const std::string& browser, const std::string& bundleID,
                              const std::string& source);
// On a dry run 0; otherwise fails with the guidance text for the browser.
std::int64_t remove(const CleanItem& item, const std::string& bundleID, const PerformOptions& options);

}  // namespace ThreatHomepages

}  // namespace sorvanto
