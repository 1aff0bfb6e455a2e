#pragma once
// Path text operations with the platform's own semantics: standardising, resolving links,
// splitting and joining components. Paths are byte strings; nothing here assumes UTF-8 or
// round-trips through another string type.
//
// A path holding a NUL byte names nothing: the system calls would silently cut it short, so
// every file-system probe made here treats such a path as missing.

#include <string>
#include <string_view>

namespace sorvanto::platform::PathText {

// "~" and "~/..." become the current user's home folder (platform/UserHome.h); "~name" and
// "~name/..." that user's home folder. Anything else, and an unknown user, is returned
// unchanged.
std::string expandingTilde(std::string_view path);

// The last component: "/tmp/scratch.tiff" -> "scratch.tiff", "/tmp/" -> "tmp", "/" -> "/",
// "" -> "".
std::string lastComponent(std::string_view path);

// The path without its last component: "/tmp/scratch.tiff" -> "/tmp", "/tmp/" -> "/",
// "/tmp" -> "/", "/" -> "/", "scratch.tiff" -> "".
std::string deletingLastComponent(std::string_view path);

// `path` joined with `component` by one "/", runs of "/" collapsed and a trailing "/" dropped:
// "/tmp" + "a" -> "/tmp/a", "/" + "a" -> "/a", "" + "a" -> "a".
std::string appendingComponent(std::string_view path, std::string_view component);

// The "file://" URL of an absolute path, every byte but ASCII letters, digits and "-._~/"
// percent-encoded: "/a b" -> "file:///a%20b".
std::string fileURL(std::string_view path);

// The extension of the last component (the text after its last "."), or "" when it has none or
// the only "." starts the name.
std::string pathExtension(std::string_view path);

// Expands a leading tilde, drops empty and "." components and a trailing "/". In an absolute
// path a ".." goes to the real parent: the part before it is resolved first, because a lexical
// step back over a symbolic link would name the wrong folder. Relative paths keep their "..".
std::string standardizing(std::string_view path);

// Expands a leading tilde, then resolves every symbolic link and "." and ".." component of an
// absolute path. Components from the first one that does not exist on are appended as text.
// A link loop or an over-long chain of links returns the path unchanged. Relative paths are
// only standardised as text.
std::string resolvingSymlinks(std::string_view path);

// True when the path holds a NUL byte (and so names nothing on the file system).
inline bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace sorvanto::platform::PathText
