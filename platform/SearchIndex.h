#pragma once
// The desktop's file search index: GNOME's Tracker (tracker3) or KDE's Baloo (balooctl), each at
// its fixed path. Rebuilding it throws the index away as the user, who owns it; the indexer builds
// it again from the files when it next runs.

#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::SearchIndex {

enum class Indexer { tracker, baloo };

// The indexer whose tool is installed (Tracker first); none when neither is.
std::optional<Indexer> installed();
// "Tracker" or "Baloo".
std::string name(Indexer indexer);
// The command, run as the user, that removes the indexer's database so that it is rebuilt:
// "tracker3 reset --filesystem" or "balooctl purge".
std::vector<std::string> rebuildCommand(Indexer indexer);

}  // namespace sorvanto::platform::SearchIndex
