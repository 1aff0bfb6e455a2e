// The shell guard around an administrator command. The guard runs as root in the administrator
// batch, some time after the application last checked the path, and repeats the checks
// immediately before the command: that no process runs from a blocked application bundle and,
// for Gradle items, that no Gradle build or daemon runs; then the physical parent folder, the
// identity, the mount and the lock flag of the path. Every tool is called by its absolute path,
// every value arrives as a positional argument or a single-quoted word, and any tool that is
// missing or answers in a form the guard does not expect makes it exit with status 1: the
// command then does not run.
//
// Root acts on what it checked. The guard changes into the item's folder once (`cd -P`), proves
// that the folder it is in is the captured one, checks the item there as "./name" and runs the
// command in that folder, with the item handed to it as "./name" too: a folder above the item
// swapped for a link after the check changes nothing of where the command acts. A destination
// folder is checked the same way and held open on descriptor 3 for the command. The slow process
// listings come first, so that the checks of the path stand right before the command.
//
// Positional parameters: $1 the item's name in its folder, $2 the folder as the item names it,
// $3 the folder's canonical path, $4 the item's identity (Identity::shellValue); with a
// destination, $5 the destination folder as the caller names it, $6 its canonical path, $7 its
// identity. The command follows.
//
// The tools, and what they stand for:
//   /bin/pwd -P              the physical path of the folder the shell changed into;
//   /usr/bin/stat -c         device, inode, mode (hex), birth time (0 when the file system
//                            records none, then the change time stands in) and change time of
//                            the path itself, links not followed;
//   /usr/bin/mountpoint -q   whether a file or folder is the root of a mount, bind mounts of the
//                            same file system included (status 32: it is not; 0: it is; anything
//                            else: it could not tell);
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

#include <sys/stat.h>

#include <algorithm>

#include "cleaning/CleanupPreflight.h"
#include "model/SafetyGuard.h"
#include "platform/PathText.h"
#include "platform/ShellQuote.h"
#include "platform/Utf8.h"

namespace sorvanto::CleanupPreflight {

namespace {

namespace PathText = platform::PathText;

// Sets `identity` to the Identity::shellValue of the path (and id_device, id_kind); status 1 when
// stat fails or prints anything but six fields of the expected characters.
constexpr const char* kIdentify =
    "identify() {\n"
    "    described=$(/usr/bin/stat -c '%d:%i:%f:%W:%.9W:%.9Z' -- \"$1\") || return 1\n"
    "    case \"$described\" in ''|*[!0-9a-f:.]*) return 1 ;; esac\n"
    "    IFS=: read -r id_device id_inode id_mode id_birth id_born id_changed id_rest <<__SORVANTO_STAT__\n"
    "$described\n"
    "__SORVANTO_STAT__\n"
    "    [ -z \"$id_rest\" ] || return 1\n"
    "    case \"$id_mode\" in ''|*[!0-9a-f]*) return 1 ;; esac\n"
    "    case \"$id_birth\" in ''|*[!0-9]*) return 1 ;; esac\n"
    "    id_kind=$((0x$id_mode & 0170000))\n"
    "    if [ \"$id_birth\" = 0 ]; then id_time=\"C$id_changed\"; else id_time=\"B$id_born\"; fi\n"
    "    identity=\"$id_device:$id_inode:$id_kind:$id_time\"\n"
    "}\n";

// Changes into the destination folder, proves it is the one checked, and holds it open on
// descriptor 3, through which the command reaches it.
constexpr const char* kDestinationCheck =
    "cd -P -- \"$5\" 2>/dev/null || exit 1\n"
    "checked_destination=$(/bin/pwd -P && echo .) || exit 1\n"
    "checked_destination=${checked_destination%??}\n"
    "[ \"$checked_destination\" = \"$6\" ] || exit 1\n"
    "identify . || exit 1\n"
    "[ \"$identity\" = \"$7\" ] || exit 1\n"
    "exec 3<. || exit 1\n"
    "identify /proc/self/fd/3/. || exit 1\n"
    "[ \"$identity\" = \"$7\" ] || exit 1\n";

// Changes into the item's folder once; from here on the item is "./$1" in that very folder.
constexpr const char* kLocationCheck =
    "cd -P -- \"$2\" 2>/dev/null || exit 1\n"
    "checked_parent=$(/bin/pwd -P && echo .) || exit 1\n"
    "checked_parent=${checked_parent%??}\n"
    "[ \"$checked_parent\" = \"$3\" ] || exit 1\n"
    "identify . || exit 1\n"
    "parent_device=$id_device\n"
    "identify \"./$1\" || exit 1\n"
    "[ \"$identity\" = \"$4\" ] || exit 1\n"
    "[ \"$id_device\" = \"$parent_device\" ] || exit 1\n"
    "case \"$id_kind\" in 32768|16384)\n"
    "    /usr/bin/mountpoint -q -- \"./$1\"\n"
    "    [ \"$?\" -eq 32 ] || exit 1\n"
    "    flags=$(/usr/bin/lsattr -d -- \"./$1\" 2>/dev/null) || exit 1\n"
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
    "done\n";

// The Gradle class names are split so that the guard's own command line, which ps lists too,
// never holds them whole.
constexpr const char* kGradleCheck =
    "commands=$(/bin/ps -axwwo args=) || exit 1\n"
    "[ -n \"$commands\" ] || exit 1\n"
    "gradle_prefix='org.gradle.launcher.'\n"
    "case \"$commands\" in *\"${gradle_prefix}daemon.bootstrap.GradleDaemon\"*|*\"${gradle_prefix}GradleMain\"*) "
    "exit 1 ;; esac\n";

constexpr const char* kRunCommand = "shift 4\n\"$@\"";
constexpr const char* kRunCommandWithDestination = "shift 7\n\"$@\"";

// The folder that reaches a command through the descriptor the guard holds open.
constexpr const char* kHeldDestination = "/proc/self/fd/3";

// `element` with a leading `spelling` (the whole element, or followed by "/") replaced.
std::optional<std::string> replaced(const std::string& element, const std::string& spelling,
                                    const std::string& replacement) {
    if (element.compare(0, spelling.size(), spelling) != 0) return std::nullopt;
    if (element.size() == spelling.size()) return replacement;
    if (element[spelling.size()] != '/') return std::nullopt;
    return replacement + element.substr(spelling.size());
}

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

std::string Plan::guardScript(bool withDestination) const {
    std::string script = kIdentify;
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
    if (withDestination) script += kDestinationCheck;
    script += kLocationCheck;
    script += withDestination ? kRunCommandWithDestination : kRunCommand;
    return script;
}

std::vector<std::string> Plan::guardedCommand(const std::vector<std::string>& command, const std::string& path,
                                              const std::optional<std::string>& destination) const {
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& candidate) { return candidate.path == path; });
    if (entry == entries.end() || !entry->identity || command.empty()) throw Failure::changed(path);
    // A blocked path the process listing cannot show as it is could never match: the guard
    // would pass while the application runs.
    if (!std::all_of(applicationPaths.begin(), applicationPaths.end(), detail::isListedVerbatim)) {
        throw Failure::unreadable(kRunningProcessState);
    }
    const std::string name = PathText::lastComponent(entry->canonicalPath);
    if (entry->canonicalPath.empty() || entry->canonicalPath.front() != '/' || entry->canonicalPath == "/" ||
        name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw Failure::changed(path);
    }

    std::vector<std::string> guarded{
        "/bin/sh",
        "-c",
        guardScript(destination.has_value()),
        "--",
        name,
        PathText::deletingLastComponent(entry->path),
        PathText::deletingLastComponent(entry->canonicalPath),
        entry->identity->shellValue(),
    };
    // Each spelling of the item, then of the destination, and what the command gets instead.
    std::vector<std::pair<std::string, std::string>> spellings;
    for (const auto& spelling : {entry->path, SafetyGuard::normalize(entry->path), entry->canonicalPath}) {
        spellings.emplace_back(spelling, "./" + name);
    }
    if (destination) {
        const std::string canonical = SafetyGuard::resolveFully(*destination);
        const auto identity = detail::identityAt(canonical);
        if (!identity || identity->kind != S_IFDIR) throw Failure::changed(*destination);
        guarded.insert(guarded.end(), {*destination, canonical, identity->shellValue()});
        for (const auto& spelling : {*destination, SafetyGuard::normalize(*destination), canonical}) {
            spellings.emplace_back(spelling, kHeldDestination);
        }
    }
    std::erase_if(spellings, [](const auto& spelling) { return spelling.first.empty() || spelling.first == "/"; });

    for (const auto& element : command) {
        std::optional<std::string> acted;
        for (const auto& [spelling, replacement] : spellings) {
            if ((acted = replaced(element, spelling, replacement))) break;
        }
        guarded.push_back(acted ? *acted : element);
    }
    return guarded;
}

}  // namespace sorvanto::CleanupPreflight
