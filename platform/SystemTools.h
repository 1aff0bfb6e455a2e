#pragma once
// The plain system tools that commands and root scripts run, each at its fixed absolute path.
// Root runs most of these, so a tool is never looked up through PATH: the script text and the
// argument vectors name the file itself. A script embeds a tool as the path these return, unquoted
// (none of the paths holds a character the shell would read). Beside crontab, the folder of the
// system's own timetables, so that everything cron is asked about lives in one place.

#include <string>

namespace sorvanto::platform::SystemTools {

// The shell that runs every script ("sh -c").
const std::string& shell();
// Runs a tool with a changed environment ("env NAME=value tool ...").
const std::string& env();
// Files and folders.
const std::string& move();
const std::string& copy();
const std::string& remove();
const std::string& makeFolder();
const std::string& makeTemporary();
const std::string& changeMode();
const std::string& changeOwner();
const std::string& concatenate();
// GNU stat, read with its "-c" formats.
const std::string& fileStatus();
const std::string& workingFolder();
// Text.
const std::string& streamEditor();
const std::string& head();
const std::string& sha256sum();
// Perl: the one tool a script can open a file with without blocking and then hold.
const std::string& perl();
// Processes and accounts.
const std::string& kill();
const std::string& sleep();
const std::string& processStatus();
const std::string& userId();
// The per-account timetable of commands.
const std::string& crontab();
// The folder of the system's own timetables (one file per package or administrator, each line
// naming the account it runs as), which cron reads beside the accounts' ones.
const std::string& cronFolder();
// The SQLite command-line shell.
const std::string& sqlite();

// The PATH a root script gives a tool it starts, for anything that tool runs in turn: the
// system's program folders only.
const std::string& searchPath();

}  // namespace sorvanto::platform::SystemTools
