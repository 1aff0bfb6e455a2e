#pragma once
// The desktop mail client's local copies of messages with attachments. For an account on an
// IMAP server it keeps each message it has downloaded as one file in its cache
// ($XDG_CACHE_HOME/evolution/mail/<account>/folders/<folder>/cur/...); the server keeps the
// message, and the client downloads it again when it is opened. Only such accounts are read:
// a POP or local account's files are the only copy of the mail and are never offered.

#include <optional>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "platform/BaseFolders.h"

namespace sorvanto::EvolutionMail {

struct Account {
    std::string uid;   // the source's file name without ".source"
    std::string name;  // its display name, else the uid
    bool operator==(const Account&) const = default;
};

// The enabled mail accounts whose messages stay on an IMAP server, from the client's source
// files ($XDG_CONFIG_HOME/evolution/sources/*.source), in file-name order.
std::vector<Account> serverAccounts(const platform::BaseFolders& folders);

// The file names of the attachments of one message file (parts whose Content-Disposition is
// "attachment", or that carry a file name), in message order; nothing when the file cannot be
// read. Reads the message line by line, at most 256 MiB.
std::optional<std::vector<std::string>> attachmentNames(const std::string& messageFile);

// The client's name as the desktop shows it: the Name of its desktop entry among the home's
// applications (platform/DesktopApplications.h), localised; "Evolution" when none is found.
std::string clientName(const std::string& home);

// Whether a group of attachmentGroups is this client's.
bool isClientGroup(const CleanGroup& group);

// One group per server account that has cached messages with attachments.
std::vector<CleanGroup> attachmentGroups(const ScanContext& context, const platform::BaseFolders& folders);

}  // namespace sorvanto::EvolutionMail
