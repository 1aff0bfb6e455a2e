// SorvantoAtomicMove: moves exactly one threat payload between its original location and the
// user's threat quarantine, in either direction, with one exclusive rename on one file system.
// It takes no option, path or policy from its environment: only the mode and the request, and,
// run as root through the system's authorisation prompt, the id of the account that was asked.

#include "atomicmove/Reply.h"
#include "atomicmove/Tool.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// The tool's information property list, carried inside the executable as a tool without a
// bundle carries it.
extern "C" {
__attribute__((used, section(".info_plist"))) const char kSorvantoAtomicMoveInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.quendrel.Sorvanto.AtomicMove</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>SorvantoAtomicMove</string>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>SorvantoAtomicMove</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0.5</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>6</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>14.0</string>\n"
    "</dict>\n</plist>\n";
}

int main(int argc, char** argv) {
    namespace AtomicMove = sorvanto::AtomicMove;
    AtomicMove::Reply reply;
    try {
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        reply = AtomicMove::Run(arguments);
    } catch (const std::exception&) {
        // Nothing is known about where the run stopped, so the caller must verify the
        // payload's location.
        reply = AtomicMove::FailureReply(AtomicMove::ExitStatus::partial);
    }
    std::string line = sorvanto::AtomicMove::ReplyLine(reply);
    std::FILE* stream = reply.toStandardError ? stderr : stdout;
    // A reply that cannot be delivered leaves the caller without an answer; it then treats the
    // run as unknown and verifies the payload's location itself, so the exit status stands.
    (void)std::fwrite(line.data(), 1, line.size(), stream);
    (void)std::fflush(stream);
    return reply.status;
}
