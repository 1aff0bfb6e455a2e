/*
 * Supplies the texts and sizes shown for the scanning options, and creates the log folder. The
 * sizes are read from the scanners' own constants and defaults, so the displayed figures follow
 * them. The raw stored strings are matched exactly.
 */
#include "settings/ScanningFacts.h"

#include <sys/stat.h>

#include <cerrno>

#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/DuplicateFinder.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ScanningFacts {

DepthFacts depthFacts(const std::string& raw) {
    DepthFacts facts;
    facts.largeFilesOver = ClutterScanner::kLargeFileThreshold;
    // A default-constructed Runtime carries the finder's standard minimum.
    facts.duplicatesOver = DuplicateFinder::Runtime{}.minimumLength;
    if (raw == "quick") {
        facts.purpose = tr("A quick look: the malware scan checks signed applications by their signature only.");
    } else if (raw == "deep") {
        facts.purpose =
            tr("Deep scans read every application's code and look inside download folders and installer "
               "packages, so they take longer.");
    } else {
        // Takes "balanced" and any unknown value, whereas depthLabel returns an empty text for an
        // unknown one.
        facts.purpose = tr("Recommended for everyday use.");
    }
    return facts;
}

std::string sizesText(const DepthFacts& facts) {
    return tr("Large files over ") + SizeFormat::standard(facts.largeFilesOver) + tr(", duplicates over ") +
           SizeFormat::standard(facts.duplicatesOver);
}

std::string depthLabel(const std::string& raw) {
    if (raw == "quick") return tr("Quick");
    if (raw == "balanced") return tr("Balanced");
    if (raw == "deep") return tr("Deep");
    return {};
}

std::string photoLabel(const std::string& raw) {
    if (raw == "quality") return tr("Resolution and detail");
    if (raw == "original") return tr("Prefer original versions");
    if (raw == "edited") return tr("Prefer edited versions");
    return {};
}

// Walks the path one slash at a time and makes each prefix, parents first.
bool createLogsFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::size_t position = 1;
    while (true) {
        const std::size_t slash = path.find('/', position);
        const std::string part = path.substr(0, slash);
        // Skips prefixes that end in a slash. "/a//b" gives "/a", then "/a/" (skipped), then
        // "/a//b".
        if (!part.empty() && part.back() != '/') {
            if (::mkdir(part.c_str(), 0700) == 0) {
                // The umask may have taken bits away; the folder is the user's alone either way.
                if (::chmod(part.c_str(), 0700) != 0) return false;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (slash == std::string::npos) break;
        position = slash + 1;
    }
    struct stat info {};
    // EEXIST is also reported for a plain file, so this decides whether the path really is a
    // folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace sorvanto::ScanningFacts
