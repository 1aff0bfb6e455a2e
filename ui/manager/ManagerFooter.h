#pragma once
// The manager footer's summary: how many items are selected, with a noun that fits their
// categories, their total size, and the title and state of the primary button.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ScanResult.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto::ManagerFooter {

enum class Noun { item, update, application, task };
Noun noun(const std::string& categoryID);
std::string summary(std::int64_t count, Noun noun);

struct Summary {
    std::int64_t count = 0;
    std::int64_t total = 0;
    Noun noun = Noun::item;
    bool showsSize = false;
    std::string text;      // "3 Items Selected"
    std::string sizeText;  // formatted total; empty when the size is not shown
    std::string buttonTitle;
    bool buttonEnabled = false;
    bool closesManager = false;  // Checkup: "Done" only returns to the results
};

// What the summary is made of, however the caller gathered it: the number and summed bytes of
// the selected items within the manager's categories, the nouns of the categories that hold a
// selected item, and whether some item of the current category has a size.
struct Counts {
    std::int64_t count = 0;
    std::int64_t total = 0;
    std::set<Noun> nouns;
    bool currentHasSize = false;
};
// The summary from those counts; `title` gives the primary title and is asked only when a module
// other than Checkup needs it.
Summary summarize(const ModuleDefinition& definition, const CleanCategory* current, const Counts& counts,
                  const std::function<std::string()>& title);

// `snapshotItems` are the selected items as a run will act on them, in snapshot order.
Summary make(const ModuleDefinition& definition, const std::vector<CleanCategory>& categories,
             const CleanCategory* current, const std::vector<CleanItem>& snapshotItems,
             const std::set<std::string>& selection);

// The primary title for a list of selected items (falls back to the current category's items).
std::string primaryTitle(const ModuleDefinition& definition, const std::vector<CleanItem>& selected,
                         const CleanCategory* current);

}  // namespace sorvanto::ManagerFooter
