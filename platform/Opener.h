#pragma once
// The desktop's opener: hands a URL or a file to the handler the user chose for it (a browser, a
// viewer, the file manager), and starts the desktop's own programs. Arguments travel as argument
// vectors, never through a shell. The one way the application opens something on the desktop.

#include <string>
#include <vector>

namespace sorvanto::platform::Opener {

// Opens a URL or a file with its default handler, waiting up to ten seconds for the opener to
// hand it on; true when it did.
bool open(const std::string& target);

// The same without waiting: the opener is started and reaped in the background. True when it
// started (whether the handler then takes the target is not known).
bool openDetached(const std::string& target);

// Starts a program (found through PATH when the first word holds no "/") without waiting, its
// standard streams on /dev/null; it is reaped in the background, so a slow program never holds
// up the caller. Nothing happens for an empty vector or a program that cannot start. True when
// it started.
bool startDetached(const std::vector<std::string>& arguments);

}  // namespace sorvanto::platform::Opener
