#pragma once
// The home folder the application works on, as the user-domain locations of the system (Application
// Support, ~/Applications) are found from it.
//
// It is resolved once, where the program starts (the --home option, else the session's), and
// handed down from there: code that is given a home (a scan's context, a constructor argument,
// the base folders built for it) uses that one; the rest asks currentUserHome(). Nothing reads
// $HOME after start, and the program never writes it: a tool run for the user gets its HOME from
// ChildEnvironment.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform {

// The home set at start (setCurrentUserHome), else the account's home (accountHome). Nothing
// when neither gives an absolute folder other than "/". Thread-safe.
std::optional<std::string> currentUserHome();

// Sets the home currentUserHome() answers, trailing slashes removed; a relative path, "/" or
// nothing puts back the account's home. For the program's start and for tests.
void setCurrentUserHome(const std::optional<std::string>& home);

// The home a program starts on: `option` (an explicit --home) when it is an absolute folder other
// than "/", else $HOME when it is one, else the account's home. Read once by each program's main.
std::optional<std::string> startHome(const std::optional<std::string>& option);

// The home folder the user database gives for the real user id, whatever $HOME says; trailing
// slashes removed. Nothing when it gives no absolute folder other than "/".
std::optional<std::string> accountHome();

// The name the user database gives the account `uid`, or nothing when it has no entry.
std::optional<std::string> accountName(unsigned uid);

// The environment of a child process run for the user: the process's own, with HOME set to
// currentUserHome() (left as it is when there is none), as posix_spawn takes it.
class ChildEnvironment {
public:
    ChildEnvironment();
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // "NAME=value" entries.
    const std::vector<std::string>& entries() const { return entries_; }
    // The entries, ended by a null pointer; valid while this object lives.
    char* const* envp() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// A set home for the length of a scope (tests), the previous one put back at its end.
class CurrentUserHomeScope {
public:
    explicit CurrentUserHomeScope(const std::optional<std::string>& home);
    ~CurrentUserHomeScope();
    CurrentUserHomeScope(const CurrentUserHomeScope&) = delete;
    CurrentUserHomeScope& operator=(const CurrentUserHomeScope&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace sorvanto::platform
