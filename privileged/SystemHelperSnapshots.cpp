/*
 * Lists local snapshots by asking the installed tools under the user's own account, and turns to
 * the helper only for the tools that failed there. Each tool's rows come from one of the two
 * listings, never from both. When the helper fails as well, every refused tool gets one line made
 * of a cause and a remedy, chosen from the kind of refusal and the helper's status. The outside
 * calls go through Sources, so list can run on substitutes.
 */
#include "privileged/SystemHelperSnapshots.h"

#include <unistd.h>

#include <algorithm>

#include "platform/CommandRunner.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedLog.h"
#include "privileged/SystemHelper.h"

namespace sorvanto::SystemHelperSnapshots {

namespace {

namespace LocalSnapshots = platform::LocalSnapshots;
using LocalSnapshots::Listing;
using LocalSnapshots::Refusal;
using LocalSnapshots::Tool;
using Status = platform::ServiceManager::Status;

// Only the first "%1" is replaced, and a text without one comes back unchanged.
std::string filled(std::string text, const std::string& value) {
    const auto at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

bool contains(const std::vector<Tool>& tools, Tool tool) {
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

// Why the account's own listing failed, in the user's words.
std::string cause(Tool tool, Refusal refusal) {
    switch (refusal) {
        case Refusal::notAllowed:
            return tr(
                "snapper lists snapshots only for the accounts its ALLOW_USERS setting names (in "
                "/etc/snapper/configs), and yours is not one of them.");
        case Refusal::noService:
            return tr(
                "snapper lists snapshots for your account through its service on the system bus, which could not "
                "be reached.");
        case Refusal::administratorOnly:
            return tr("Timeshift lists snapshots only for an administrator.");
        case Refusal::other:
            break;
    }
    return filled(tr("%1 could not list them."), LocalSnapshots::name(tool));
}

// What the helper could not do, and what to change.
std::string remedy(Tool tool, Refusal refusal, std::optional<Status> helper) {
    // Only this case has a second way out, a setting the user can change without the helper, so
    // the texts below come in two forms.
    const bool snapperSetting = tool == Tool::snapper && refusal == Refusal::notAllowed;
    if (helper == Status::notFound)
        return snapperSetting ? tr("Sorvanto's helper, which lists them for you, is not installed. Install Sorvanto "
                                   "with its helper, or add your account to ALLOW_USERS, then scan again.")
                              : tr("Sorvanto's helper, which lists them for you, is not installed. Install Sorvanto "
                                   "with its helper, then scan again.");
    // An empty status also lands here, because an optional without a value is unequal to any
    // status.
    if (helper != Status::enabled)
        return snapperSetting ? tr("Sorvanto's helper, which lists them for you, isn't allowed. Allow it in Settings "
                                   "\u2192 General, or add your account to ALLOW_USERS, then scan again.")
                              : tr("Sorvanto's helper, which lists them for you, isn't allowed. Allow it in Settings "
                                   "\u2192 General, then scan again.");
    // The helper is enabled at this point, yet its call ended in a Failure, so waiting is the only
    // advice left.
    return tr("Sorvanto's helper, which lists them for you, didn't answer. Scan again in a moment.");
}

// A tool's failure of the helper's own listing (as root), with the tool's words after ours.
std::string rootFailure(Tool tool, const std::string& line) {
    const std::string prefix = LocalSnapshots::name(tool) + ": ";
    // The tool's name already opens our own sentence, so a line that begins with it loses that
    // prefix and the name is not said twice.
    const std::string words = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    return filled(tr("%1 could not list them for Sorvanto's helper:"), LocalSnapshots::name(tool)) + " " + words;
}

}  // namespace

Sources Sources::live() {
    Sources sources;
    sources.installed = [] { return LocalSnapshots::installed(); };
    sources.asRoot = ::geteuid() == 0;
    // The flag is captured by value, so the function stays valid when Sources is copied or moved,
    // and a later change to asRoot does not reach it.
    sources.own = [asRoot = sources.asRoot](const std::vector<Tool>& tools) {
        return LocalSnapshots::list(tools, CommandRunner::run, asRoot);
    };
    sources.helper = [] { return SystemHelper::localSnapshots(); };
    sources.helperStatus = [] {
        const auto runtime = SystemHelper::Runtime::live();
        return runtime.services.status ? runtime.services.status() : Status::notFound;
    };
    return sources;
}

Listing list(const Sources& sources) {
    const auto tools = sources.installed ? sources.installed() : std::vector<Tool>{};
    Listing own = sources.own(tools);
    own.installed = tools;
    // For root the failures are returned as the tools gave them, since the helper could list no
    // more than root itself.
    if (sources.asRoot || own.failures.empty()) return own;

    // Every tool with a failure is listed wholly by the helper instead, when it can.
    std::vector<Tool> refused;
    // A tool can appear in failedTools more than once; keeping the first mention gives one line
    // per tool, in the order of failure.
    for (Tool tool : own.failedTools) {
        if (!contains(refused, tool)) refused.push_back(tool);
    }
    Listing result;
    result.installed = tools;
    for (auto& snapshot : own.snapshots) {
        // Rows that a failed tool did deliver are left out, because the helper lists that tool
        // from the start and they would appear twice.
        if (!contains(refused, snapshot.tool)) result.snapshots.push_back(std::move(snapshot));
    }
    std::optional<Listing> root;
    std::optional<Status> helper;
    try {
        root = sources.helper();
    } catch (const SystemHelper::Failure& failure) {
        logging::info(logging::privileged, "the helper could not list the local snapshots: {}", failure.what());
        helper = sources.helperStatus ? sources.helperStatus() : Status::notFound;
    }
    if (root) {
        for (auto& snapshot : root->snapshots) {
            // The helper is not told which tools were refused, so rows of tools the account listed
            // itself are skipped here.
            if (contains(refused, snapshot.tool)) result.snapshots.push_back(std::move(snapshot));
        }
        // Text and tool are paired by index, and both lengths are checked so that a shorter list
        // ends the loop.
        for (std::size_t i = 0; i < root->failures.size() && i < root->failedTools.size(); ++i) {
            if (!contains(refused, root->failedTools[i])) continue;
            result.failures.push_back(rootFailure(root->failedTools[i], root->failures[i]));
            result.failedTools.push_back(root->failedTools[i]);
        }
        return result;
    }
    // Nothing could list them: one line per tool, with what to change.
    for (Tool tool : refused) {
        Refusal refusal = Refusal::other;
        for (std::size_t i = 0; i < own.failures.size(); ++i) {
            // own must name a tool for each failure, as the index is shared. The first recognised
            // refusal wins: with other followed by notAllowed for the same tool, notAllowed picks
            // the words.
            if (own.failedTools[i] != tool) continue;
            refusal = LocalSnapshots::refusal(tool, own.failures[i]);
            if (refusal != Refusal::other) break;
        }
        result.failures.push_back(cause(tool, refusal) + " " + remedy(tool, refusal, helper));
        result.failedTools.push_back(tool);
    }
    return result;
}

}  // namespace sorvanto::SystemHelperSnapshots
