/*
 * Turns an argument list into one query on the receipt store and prints the answer. The arguments
 * are parsed first, then the store is built for the chosen root and volume, then the identifier is
 * judged, and only then are receipts read. Results go to `out`, messages to `err`, and a
 * ReceiptError from the query becomes an exit status here instead of reaching the caller.
 */
#include "platform/receipts/PkgutilCommand.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <plist/plist.h>

#include "platform/receipts/ReceiptStore.h"

namespace sorvanto::platform::receipts {

namespace {

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

enum class Command { list, info, files };

struct Options {
    std::string systemRoot = "/";
    std::string volume = "/";
    std::optional<Command> command;
    std::string identifier;
};

void usage(std::ostream& err) {
    err << "Usage: pkgutil [--system-root DIR] [--volume DIR] --pkgs\n"
           "       pkgutil [--system-root DIR] [--volume DIR] --pkg-info-plist package-id\n"
           "       pkgutil [--system-root DIR] [--volume DIR] --files package-id\n";
}

// Writes one message and returns nothing on bad input; the caller adds the usage text. Options may
// stand before or after the command, and a repeated --volume or --system-root replaces the earlier
// value.
std::optional<Options> parse(const std::vector<std::string>& arguments, std::ostream& err) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool takesValue = argument == "--system-root" || argument == "--volume" ||
                                argument == "--pkg-info-plist" || argument == "--files";
        // Tested before the branches, so that each arguments[++i] below stays in range: for the
        // lone argument "--files", i + 1 and the size are both 1 and parsing stops.
        if (takesValue && i + 1 >= arguments.size()) {
            err << "pkgutil: " << argument << " needs a value\n";
            return std::nullopt;
        }
        std::optional<Command> command;
        if (argument == "--system-root") {
            options.systemRoot = arguments[++i];
        } else if (argument == "--volume") {
            options.volume = arguments[++i];
        } else if (argument == "--pkgs") {
            command = Command::list;
        } else if (argument == "--pkg-info-plist") {
            command = Command::info;
            // The next argument is the identifier whatever it looks like; it is judged later.
            options.identifier = arguments[++i];
        } else if (argument == "--files") {
            command = Command::files;
            options.identifier = arguments[++i];
        } else {
            err << "pkgutil: unknown argument\n";
            return std::nullopt;
        }
        if (command) {
            // Repeating the same command is refused too, as in "--pkgs --pkgs".
            if (options.command) {
                err << "pkgutil: only one command at a time\n";
                return std::nullopt;
            }
            options.command = command;
        }
    }
    if (!options.command) {
        err << "pkgutil: no command given\n";
        return std::nullopt;
    }
    return options;
}

// The receipt as the platform's tool prints it: an XML property list, keys in order.
std::string infoPropertyList(const ReceiptInfo& info, const std::string& volume) {
    // The dictionary takes over each node set into it, so this one plist_free releases them all,
    // also when the function throws.
    std::unique_ptr<void, void (*)(plist_t)> dict(plist_new_dict(), plist_free);
    plist_dict_set_item(dict.get(), "install-location", plist_new_string(info.installPrefixPath.c_str()));
    if (info.installTime) {
        // A time before 1970 is negative and would wrap in the unsigned node, -5 becoming
        // 18446744073709551611, so it is printed as 0.
        plist_dict_set_item(dict.get(), "install-time",
                            plist_new_uint(static_cast<std::uint64_t>(std::max<std::int64_t>(0, *info.installTime))));
    }
    if (info.packageVersion)
        plist_dict_set_item(dict.get(), "pkg-version", plist_new_string(info.packageVersion->c_str()));
    plist_dict_set_item(dict.get(), "pkgid", plist_new_string(info.packageIdentifier.c_str()));
    plist_dict_set_item(dict.get(), "receipt-plist-version", plist_new_real(1.0));
    plist_dict_set_item(dict.get(), "volume", plist_new_string(volume.c_str()));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dict.get(), &xml, &length);
    if (xml == nullptr) throw ReceiptError("Cannot write the receipt.");
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

}  // namespace

int runPkgutilCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const auto options = parse(arguments, err);
    if (!options) {
        usage(err);
        return exitUsage;
    }
    // Optional, so that it can be built in a try block of its own, where std::invalid_argument
    // means bad usage, and still be used below.
    std::optional<ReceiptStore> store;
    try {
        store.emplace(SystemPaths{options->systemRoot}, options->volume);
    } catch (const std::invalid_argument&) {
        err << "pkgutil: --system-root and --volume need absolute paths without \"..\"\n";
        return exitUsage;
    }
    // --pkgs leaves the identifier empty, so it is exempt from the check.
    if (options->command != Command::list && !isUsableIdentifier(options->identifier)) {
        err << "Invalid package identifier '" << options->identifier << "'.\n";
        return exitFailure;
    }
    try {
        switch (*options->command) {
            case Command::list:
                for (const std::string& identifier : store->identifiers()) out << identifier << '\n';
                break;
            case Command::info:
                // The whole text is made before anything is written, so a ReceiptError leaves
                // `out` untouched.
                out << infoPropertyList(store->info(options->identifier), store->volumeName());
                break;
            case Command::files: {
                const std::vector<std::string> paths = store->paths(options->identifier);
                std::string text;
                for (const std::string& path : paths) {
                    // The top entry "." is the install location itself; the rest is printed
                    // relative to it.
                    if (path == ".") continue;
                    std::string_view relative = path;
                    if (relative.starts_with("./")) relative.remove_prefix(2);
                    text.append(relative).append(1, '\n');
                    // The shift binds tighter than the comparison: text goes out once it reaches
                    // 1048576 bytes, which keeps the buffer small for packages with many files.
                    if (text.size() >= 1 << 20) {
                        out << text;
                        text.clear();
                    }
                }
                out << text;
                break;
            }
        }
    } catch (const ReceiptError& error) {
        err << error.what() << '\n';
        return exitFailure;
    }
    // Flushed before the stream is tested, since a failed write may show only when buffered bytes
    // go out; the status is then 1.
    out.flush();
    return out ? exitSuccess : exitFailure;
}

}  // namespace sorvanto::platform::receipts
