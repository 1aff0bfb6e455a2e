#pragma once
// The desktop's file search index: GNOME's Tracker (tracker3) or KDE's Baloo (balooctl), each at
// its fixed path. Rebuilding it throws the index away as the user, who owns it; the indexer builds
// it again from the files when it next runs. tracker3 alone (the `tracker` package) only queries
// databases: its `reset` command and the file indexer that rebuilds come with tracker-miner-fs
// (`reset` from tracker-extract, which it pulls in), so Tracker counts only with both.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::SearchIndex {

enum class Indexer { tracker, baloo };

// The places a rebuild needs, fixed in the live form; tests point them into a temporary tree.
struct Tools {
    std::string tracker = "/usr/bin/tracker3";
    // tracker3 runs its subcommands from this folder.
    std::string trackerReset = "/usr/libexec/tracker3/reset";
    std::string trackerMiner = "/usr/libexec/tracker-miner-fs-3";
    std::string baloo = "/usr/bin/balooctl";
};

// The indexer whose rebuild can run (Tracker first); none when neither can.
std::optional<Indexer> installed(const Tools& tools = {});
// Why no rebuild can run, as the clause of a note ("no search indexer is installed (...)"): what
// was found and what is missing; empty when one can.
std::string missing(const Tools& tools = {});
// "Tracker" or "Baloo".
std::string name(Indexer indexer);
// The command, run as the user, that removes the indexer's database so that it is rebuilt:
// "tracker3 reset --filesystem" or "balooctl purge".
std::vector<std::string> rebuildCommand(Indexer indexer);

}  // namespace sorvanto::platform::SearchIndex
