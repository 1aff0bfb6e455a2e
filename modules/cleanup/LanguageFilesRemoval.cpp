// Removal of a language item: every folder is checked again with the scan's rules and the
// executor's checks right before it goes; a refusal by the system's app protection stops the
// item and is remembered for the next scan.
#include <map>

#include "cleaning/CleanupPerformer.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/cleanup/CleanupLog.h"
#include "modules/cleanup/LanguageFiles.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::LanguageFiles {

namespace PathText = platform::PathText;

// Built on the first call and kept for the life of the process, so a later change of interface
// language does not reach this text.
const std::string& appManagementMessage() {
    static const std::string text =
        tr("The system did not allow Sorvanto to change this app. Allow Sorvanto in Settings › Privacy & Security › "
           "App Management, then try again.");
    return text;
}

// Walks down the chain until a POSIX code turns up, and that first code decides. A non-POSIX error
// wrapping EPERM gives true, an EACCES wrapping an EPERM gives false, and a chain without any
// POSIX code gives false.
bool isRefusedByMacOS(const PlatformError& error) {
    if (error.posix) return error.code == EPERM;
    if (error.underlying) return isRefusedByMacOS(*error.underlying);
    return false;
}

// Rethrows the pointer to learn the type, then calls itself on a nested exception to fill the
// underlying link. The pointer must hold an exception, as rethrowing a null one is undefined.
std::optional<PlatformError> platformError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        const auto& category = systemError.code().category();
        PlatformError result;
        // A code of another category may share EPERM's number and mean something else, so it stays
        // non-POSIX and the nested error decides.
        if (category == std::generic_category() || category == std::system_category()) {
            result.posix = true;
            result.code = systemError.code().value();
        }
        try {
            std::rethrow_if_nested(systemError);
        } catch (...) {
            if (auto inner = platformError(std::current_exception())) {
                result.underlying = std::make_shared<const PlatformError>(*inner);
            }
        }
        return result;
    } catch (const std::exception& other) {
        // Such an exception has no code of its own but may wrap one: a runtime_error nested around
        // an EPERM is still recognised as a refusal.
        PlatformError result;
        try {
            std::rethrow_if_nested(other);
        } catch (...) {
            if (auto inner = platformError(std::current_exception())) {
                result.underlying = std::make_shared<const PlatformError>(*inner);
            }
        }
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CleanupPreflight::Failure& failure) {
        return failure.localizedDescription();
    } catch (const SafetyGuard::Violation& violation) {
        return violation.what();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return tr("An unknown error occurred.");
    }
}

}  // namespace

// Takes the folders in order, and an ordinary failure does not stop the ones after it; a refusal
// by the system or a cancellation does. Bytes are returned only when nothing failed, otherwise
// they travel in PartialCleanupFailure.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                     const std::vector<std::string>& preferredLanguages, platform::UserDefaults& defaults, Date now,
                     const Remover& remove) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom || custom->actionID != "removeLanguageFiles") throw CleanupPreflight::Failure::changed(item.name);
    if (item.paths.empty()) return 0;
    // A refusal recorded less than 60 seconds ago answers for this call too, so language items run
    // one after another do not each try and meet the same refusal.
    if (const auto deniedAt = defaults.dateValue(kDeniedAtKey);
        deniedAt && now - *deniedAt < std::chrono::seconds(60)) {
        throw PartialCleanupFailure(0, {{item.name, appManagementMessage()}});
    }

    // The always-keep list is read now and not taken from the item, so a language added to it
    // since the scan is kept.
    std::vector<std::string> languages = preferredLanguages;
    const auto alwaysKeep = defaults.stringArray(kAlwaysKeepKey).value_or(std::vector<std::string>{});
    languages.insert(languages.end(), alwaysKeep.begin(), alwaysKeep.end());
    const KeepSet keep = KeepSet::make(languages);
    const std::set<std::string> allowed = {
        SafetyGuard::resolveFully(platform::SystemPaths::current().resolve("/Applications")),
        SafetyGuard::resolveFully(options.home + "/Applications")};
    // Each application is loaded once per run. A failed load is stored as an empty optional, so
    // its other folders fail without another attempt.
    std::map<std::string, std::optional<InstalledApp>> loaded;
    std::int64_t freed = 0;
    std::vector<CleanFailure> failures;
    bool removed = false;

    // Work already done is reported even when the run is cancelled part-way: the folders that
    // went are gone, and the executor's report must say so.
    auto cancelled = [&](std::size_t index) {
        if (removed) defaults.remove(kDeniedAtKey);
        if (freed == 0 && failures.empty() && !removed) throw concurrency::CancellationError();
        // The folder at index counts as kept: 5 paths cancelled at index 2 give 3.
        const std::size_t left = item.paths.size() - index;
        failures.push_back({item.name, std::to_string(left) + tr(" more language folders were kept.")});
        throw PartialCleanupFailure(freed, failures);
    };

    for (std::size_t index = 0; index < item.paths.size(); ++index) {
        const std::string& path = item.paths[index];
        if (concurrency::isCancelled()) cancelled(index);
        try {
            const std::string normalized = SafetyGuard::normalize(path);
            // The first ".app/" picks the outermost bundle, so a folder inside a nested helper app
            // is judged by the application around it.
            // "/Applications/Foo.app/Contents/Resources/fr.lproj" gives "/Applications/Foo.app".
            const auto at = normalized.find(".app/");
            if (at == std::string::npos) throw CleanupPreflight::Failure::changed(path);
            const std::string appPath = normalized.substr(0, at) + ".app";
            const std::string parent = PathText::deletingLastComponent(appPath);
            // The application may sit in an allowed folder or one folder deeper:
            // "/Applications/Tools/Foo.app" passes, "/Applications/A/B/Foo.app" does not.
            if (!allowed.count(parent) && !allowed.count(PathText::deletingLastComponent(parent))) {
                throw CleanupPreflight::Failure::changed(path);
            }
            auto cached = loaded.find(appPath);
            if (cached == loaded.end()) cached = loaded.emplace(appPath, AppInventory::load(appPath)).first;
            if (!cached->second) throw CleanupPreflight::Failure::changed(path);
            const InstalledApp& app = *cached->second;
            // The empty set leaves running applications out of this test;
            // requireApplicationsStopped below deals with them.
            if (!isEligible(app, options.ignoreList, {})) throw CleanupPreflight::Failure::changed(path);

            CleanItem check;
            check.id = item.id;
            check.name = app.name;
            check.paths = {path};
            check.size = 0;
            check.icon = ItemIcons::Symbol{"doc"};
            check.action = ItemActions::Remove{DeletionMode::delete_};
            check.selectedByDefault = true;
            check.allowedRoot = app.path;
            check.application = app;
            CleanupPreflight::requireApplicationsStopped(check, {}, options, runtime);

            // A new cache for each folder makes the signature seals be read again instead of
            // relying on what an earlier folder saw.
            SealCache seals;
            const auto region = developmentRegion(PathText::deletingLastComponent(path));
            if (keep.keeps(PathText::lastComponent(path), region)) throw CleanupPreflight::Failure::changed(path);
            const auto size = removableSize(path, app.path, seals);
            if (!size) throw CleanupPreflight::Failure::changed(path);
            const auto plan = CleanupPreflight::capture(check, options, false);
            // Stays directly before remove, to keep short the time in which the folder could
            // change unnoticed.
            plan.revalidate(path, options, true);
            const DeletionMode mode = options.alwaysTrash ? DeletionMode::trash : DeletionMode::delete_;
            remove(path, mode);
            // The trash still holds the bytes, so only deletion adds to freed. The removed flag is
            // set in both modes, which lets cancelled report work done while freed is 0.
            if (mode == DeletionMode::delete_ && *size > 0) freed += *size;
            removed = true;
        } catch (const concurrency::CancellationError&) {
            cancelled(index);
        } catch (const std::exception&) {
            const auto error = std::current_exception();
            const auto chain = platformError(error);
            if (chain && isRefusedByMacOS(*chain)) {
                defaults.setDate(kDeniedAtKey, now);
                failures.push_back({path, appManagementMessage()});
                // The refused folder has its own entry and is not counted here: 5 paths refused at
                // index 2 leave 2.
                const std::size_t left = item.paths.size() - index - 1;
                if (left > 0) {
                    failures.push_back({item.name, std::to_string(left) + tr(" more language folders were kept.")});
                }
                break;
            }
            failures.push_back({path, describe(error)});
        }
    }
    if (removed) defaults.remove(kDeniedAtKey);
    if (!failures.empty()) throw PartialCleanupFailure(freed, failures);
    return freed;
}

}  // namespace sorvanto::LanguageFiles
