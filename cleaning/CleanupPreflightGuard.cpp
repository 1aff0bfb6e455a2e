// The shell guard around an administrator command. The guard runs as root in the administrator
// batch, some time after the application last checked the path, and repeats the checks
// immediately before the command: the physical parent folder, the identity and the lock flag
// of the path, that no process runs from a blocked application bundle and, for Gradle items,
// that no Gradle build or daemon runs. Every tool is called by its absolute path, every value
// arrives as a positional argument or a single-quoted word, and any tool that is missing or
// answers in a form the guard does not expect makes it exit with status 1: the command then
// does not run.
//
// The tools, and what they stand for:
//   /bin/pwd -P              the physical path of the folder the shell changed into;
//   /usr/bin/stat -c         device, inode and mode (hex) of the path itself, links not followed;
//   /usr/bin/lsattr -d       the immutable attribute, this platform's lock flag, of a file or
//                            folder (other kinds cannot carry it here, and the kernel refuses
//                            to remove an immutable entry whatever the guard decides);
//   /bin/ps -axwwo exe=      the full executable path of every process, one per line, never cut
//                            short; in a UTF-8 locale it shows printable UTF-8 as is and
//                            anything else as "?", so a blocked path must be printable UTF-8 to
//                            be compared (isListedVerbatim) and the guard is refused otherwise;
//   /bin/ps -axwwo args=     the full command line of every process.

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "cleaning/CleanupPreflight.h"
#include "platform/PathText.h"
#include "platform/ShellQuote.h"
#include "platform/Utf8.h"

namespace sorvanto::CleanupPreflight {

namespace {

namespace PathText = platform::PathText;

constexpr const char* kLocationCheck =
    "checked_parent=$(cd -P -- \"$2\" 2>/dev/null && /bin/pwd -P && echo .) || exit 1\n"
    "checked_parent=${checked_parent%??}\n"
    "[ \"$checked_parent\" = \"$3\" ] || exit 1\n"
    "current=$(/usr/bin/stat -c '%d:%i:%f' -- \"$1\") || exit 1\n"
    "current_mode=${current##*:}\n"
    "case \"$current_mode\" in ''|*[!0-9a-f]*) exit 1 ;; esac\n"
    "current_kind=$((0x$current_mode & 0170000))\n"
    "current=\"${current%:*}:$current_kind\"\n"
    "[ \"$current\" = \"$4\" ] || exit 1\n"
    "case \"$current_kind\" in 32768|16384)\n"
    "    flags=$(/usr/bin/lsattr -d -- \"$1\" 2>/dev/null) || exit 1\n"
    "    flags=${flags%% *}\n"
    "    case \"$flags\" in ''|*[!A-Za-z-]*|*i*) exit 1 ;; esac\n"
    "    case \"$flags\" in *-*) ;; *) exit 1 ;; esac ;;\n"
    "esac\n";

constexpr const char* kProcessListing =
    "processes=$(LC_ALL=C.UTF-8 /bin/ps -axwwo exe=) || exit 1\n"
    "case \"$processes\" in /*|*\"\n\"/*) ;; *) exit 1 ;; esac\n";

constexpr const char* kProcessLoop =
    "while IFS= read -r executable; do\n"
    "    case \"$executable\" in \"$blocked\"|\"$blocked\"/*) exit 1 ;; esac\n"
    "done <<__SORVANTO_PROCESSES__\n"
    "$processes\n"
    "__SORVANTO_PROCESSES__\n"
    "done";

// The Gradle class names are split so that the guard's own command line, which ps lists too,
// never holds them whole.
constexpr const char* kGradleCheck =
    "\n"
    "commands=$(/bin/ps -axwwo args=) || exit 1\n"
    "[ -n \"$commands\" ] || exit 1\n"
    "gradle_prefix='org.gradle.launcher.'\n"
    "case \"$commands\" in *\"${gradle_prefix}daemon.bootstrap.GradleDaemon\"*|*\"${gradle_prefix}GradleMain\"*) "
    "exit 1 ;; esac\n";

constexpr const char* kRunCommand = "\nshift 4\n\"$@\"";

// The code point of the UTF-8 sequence at `at` (the text is known to be valid), and its length.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {point, length};
}

locale_t utf8Locale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

namespace detail {

bool isListedVerbatim(const std::string& path) {
    if (!isValidUtf8(path)) return false;
    for (std::size_t at = 0; at < path.size();) {
        const auto byte = static_cast<unsigned char>(path[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) return false;
            ++at;
            continue;
        }
        const locale_t locale = utf8Locale();
        if (locale == static_cast<locale_t>(nullptr)) return false;
        const auto [point, length] = decode(path, at);
        // The listing also hides any sequence holding the byte 0x9B, a control byte to some
        // terminals.
        if (!::iswprint_l(static_cast<wint_t>(point), locale)) return false;
        if (path.substr(at, length).find('\x9B') != std::string::npos) return false;
        at += length;
    }
    return true;
}

}  // namespace detail

std::string Plan::guardScript() const {
    std::string script = kLocationCheck;
    if (!applicationPaths.empty()) {
        script += kProcessListing;
        script += "for blocked in ";
        for (std::size_t i = 0; i < applicationPaths.size(); ++i) {
            if (i > 0) script += ' ';
            script += shellQuote(applicationPaths[i]);
        }
        script += "; do\n";
        script += kProcessLoop;
    }
    if (checksGradle) script += kGradleCheck;
    script += kRunCommand;
    return script;
}

std::vector<std::string> Plan::guardedCommand(const std::vector<std::string>& command, const std::string& path) const {
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& candidate) { return candidate.path == path; });
    if (entry == entries.end() || !entry->identity || command.empty()) throw Failure::changed(path);
    // A blocked path the process listing cannot show as it is could never match: the guard
    // would pass while the application runs.
    if (!std::all_of(applicationPaths.begin(), applicationPaths.end(), detail::isListedVerbatim)) {
        throw Failure::unreadable(kRunningProcessState);
    }

    std::vector<std::string> guarded{
        "/bin/sh",
        "-c",
        guardScript(),
        "--",
        entry->canonicalPath,
        PathText::deletingLastComponent(entry->path),
        PathText::deletingLastComponent(entry->canonicalPath),
        entry->identity->shellValue(),
    };
    guarded.insert(guarded.end(), command.begin(), command.end());
    return guarded;
}

}  // namespace sorvanto::CleanupPreflight
