#pragma once
// Which copy of an identical set is kept by default, and why: eight rules tried in a fixed
// order of priority, the first that tells two copies apart deciding between them. Pure
// functions, safe on any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto {

namespace DuplicateKeepPolicy {

struct Copy {
    std::string path;
    Date modified{};
    bool isApplication = false;

    bool operator==(const Copy&) const = default;
};

// In priority order.
enum class Rule {
    applicationsFolder,
    outsideDownloads,
    copyNumber,
    photosLibrary,
    newer,
    shallower,
    longerName,
    pathOrder
};
inline constexpr Rule kRules[] = {
    Rule::applicationsFolder, Rule::outsideDownloads, Rule::copyNumber, Rule::photosLibrary, Rule::newer,
    Rule::shallower,          Rule::longerName,       Rule::pathOrder};
std::string toRaw(Rule rule);

struct Decision {
    std::vector<Copy> copies;                  // the kept copy first, then the others by path
    std::map<std::string, Rule> removalRules;  // for each other copy, the rule that decided against it
    std::optional<Rule> keepRule;              // the rule that kept the first against the second

    bool operator==(const Decision&) const = default;
};

// Nothing for an empty list.
std::optional<Decision> decide(const std::vector<Copy>& copies, const std::string& home);

std::string keepReason(std::optional<Rule> rule);
std::string removalReason(Rule rule);

// True when the path begins with "/Applications/" or home + "/Applications/".
bool isInApplicationsFolder(const std::string& path, const std::string& home);

}  // namespace DuplicateKeepPolicy

// A file name split into the name it copies and its copy number: "Report copy 2.pdf" is
// "Report" number 2, "Report (2).pdf" and "Report 2.pdf" are "Report" number 2, "Report copy.pdf"
// is "Report" number 1, a name without a marker is itself with number 0.
struct CopyName {
    std::string base;
    long long number = 0;

    explicit CopyName(const std::string& path);
};

}  // namespace sorvanto
