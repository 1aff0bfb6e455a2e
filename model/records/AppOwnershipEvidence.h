/*
 * Defines a closed set of evidence kinds and the plain functions that translate them: to a stored
 * name and back, to a strong or review-only class, and to a localised title. Nothing here holds
 * state; each function depends on its argument alone, apart from the translation that tr supplies.
 * Parsing walks the array of kinds and compares against toRaw, so a kind has to be in the enum,
 * the array and the raw-name switch before its name can be read back. A new kind also needs a
 * title and a deliberate choice of strength, because strength has a fallback that accepts kinds it
 * does not list.
 */
#pragma once
// Why a file is believed to belong to an application. Each kind is either strong (enough to
// select the file by default) or review-only (the user decides); the class is fixed per kind.

#include <array>
#include <optional>
#include <string>

#include "platform/Localization.h"

namespace sorvanto {

// Position carries no meaning for strength or stored names, since both are chosen by case name.
// The array below repeats this order by hand, so a change here has to be made there too.
enum class AppOwnershipEvidence {
    applicationBundle,
    bundleIdentifier,
    relatedBundleIdentifier,
    // A related identifier rather than a matching one, so it is review-only, while
    // bundleIdentifier and relatedBundleIdentifier are strong.
    identifierPrefix,
    applicationName,
    applicationGroup,
    launchdMetadata,
    packageReceipt,
    // Three kinds concern privileged or installed helpers. This one and sealedHelper rest on a
    // signature and are strong; helperDeclaration rests on the declaration alone and is
    // review-only.
    signedHelper,
    helperDeclaration,
    sealedHelper,
    containerMetadata,
    // The same exact identifier found in independent data folders, which makes it strong. Found in
    // one place only, it is leftoverIdentifier and the user decides.
    corroboratedLeftoverIdentifier,
    leftoverIdentifier,
    applicationNameWords,
    crashReport,
    // An installed copy of a plug-in that the application contains is strong; sharing only the
    // name of such a plug-in is pluginName, which is review-only.
    installedPlugin,
    pluginName,
    associatedHelperBundle,
    // Rests on the application's name appearing on a disk image, so like the other name matches it
    // is review-only.
    installerImage,
    // Here the evidence is an absence: the service remains but its program is gone. It counts as
    // strong, as does missingEntryProgram.
    missingLaunchProgram,
    // This platform's desktops: a desktop entry whose program is gone, and Flatpak's own data
    // folder of an application id (~/.var/app/<id>, made by Flatpak for that id alone).
    missingEntryProgram,
    flatpakDataFolder,
};

// Every kind, in declaration order. The kinds have no strength order among themselves; lists
// shown to the user are ordered by raw value instead.
inline constexpr std::array<AppOwnershipEvidence, 23> kAllAppOwnershipEvidence = {
    AppOwnershipEvidence::applicationBundle,
    AppOwnershipEvidence::bundleIdentifier,
    AppOwnershipEvidence::relatedBundleIdentifier,
    AppOwnershipEvidence::identifierPrefix,
    AppOwnershipEvidence::applicationName,
    AppOwnershipEvidence::applicationGroup,
    AppOwnershipEvidence::launchdMetadata,
    AppOwnershipEvidence::packageReceipt,
    AppOwnershipEvidence::signedHelper,
    AppOwnershipEvidence::helperDeclaration,
    AppOwnershipEvidence::sealedHelper,
    AppOwnershipEvidence::containerMetadata,
    AppOwnershipEvidence::corroboratedLeftoverIdentifier,
    AppOwnershipEvidence::leftoverIdentifier,
    AppOwnershipEvidence::applicationNameWords,
    AppOwnershipEvidence::crashReport,
    AppOwnershipEvidence::installedPlugin,
    AppOwnershipEvidence::pluginName,
    AppOwnershipEvidence::associatedHelperBundle,
    AppOwnershipEvidence::installerImage,
    AppOwnershipEvidence::missingLaunchProgram,
    AppOwnershipEvidence::missingEntryProgram,
    AppOwnershipEvidence::flatpakDataFolder,
};

// The raw value, equal to the case name.
inline std::string toRaw(AppOwnershipEvidence evidence) {
    // There is no default case, so compilers that check enum switches can warn when a new kind has
    // no name here.
    switch (evidence) {
        case AppOwnershipEvidence::applicationBundle:
            return "applicationBundle";
        case AppOwnershipEvidence::bundleIdentifier:
            return "bundleIdentifier";
        case AppOwnershipEvidence::relatedBundleIdentifier:
            return "relatedBundleIdentifier";
        case AppOwnershipEvidence::identifierPrefix:
            return "identifierPrefix";
        case AppOwnershipEvidence::applicationName:
            return "applicationName";
        case AppOwnershipEvidence::applicationGroup:
            return "applicationGroup";
        case AppOwnershipEvidence::launchdMetadata:
            return "launchdMetadata";
        case AppOwnershipEvidence::packageReceipt:
            return "packageReceipt";
        case AppOwnershipEvidence::signedHelper:
            return "signedHelper";
        case AppOwnershipEvidence::helperDeclaration:
            return "helperDeclaration";
        case AppOwnershipEvidence::sealedHelper:
            return "sealedHelper";
        case AppOwnershipEvidence::containerMetadata:
            return "containerMetadata";
        case AppOwnershipEvidence::corroboratedLeftoverIdentifier:
            return "corroboratedLeftoverIdentifier";
        case AppOwnershipEvidence::leftoverIdentifier:
            return "leftoverIdentifier";
        case AppOwnershipEvidence::applicationNameWords:
            return "applicationNameWords";
        case AppOwnershipEvidence::crashReport:
            return "crashReport";
        case AppOwnershipEvidence::installedPlugin:
            return "installedPlugin";
        case AppOwnershipEvidence::pluginName:
            return "pluginName";
        case AppOwnershipEvidence::associatedHelperBundle:
            return "associatedHelperBundle";
        case AppOwnershipEvidence::installerImage:
            return "installerImage";
        case AppOwnershipEvidence::missingLaunchProgram:
            return "missingLaunchProgram";
        case AppOwnershipEvidence::missingEntryProgram:
            return "missingEntryProgram";
        case AppOwnershipEvidence::flatpakDataFolder:
            return "flatpakDataFolder";
    }
    // Reached only by a value outside the listed kinds, such as one cast from a number; it gives
    // an empty string.
    return {};
}

// The kind whose raw value is exactly `raw`; absent for anything else.
inline std::optional<AppOwnershipEvidence> appOwnershipEvidenceFromRaw(const std::string& raw) {
    // Reusing toRaw keeps reading and writing in step, with no second table of names to maintain.
    // The match is exact: "pluginName" gives the kind, while "PluginName" or "pluginName " gives
    // nothing.
    for (AppOwnershipEvidence evidence : kAllAppOwnershipEvidence) {
        if (toRaw(evidence) == raw) return evidence;
    }
    // An unknown name is reported as absent rather than mapped to a fallback kind, so the caller
    // has to handle it.
    return std::nullopt;
}

// False for the seven review-only kinds. helperDeclaration is review-only although its title
// does not say so.
inline bool isStrong(AppOwnershipEvidence evidence) {
    // Lists the review-only kinds and lets the rest through. A kind added to the enum is therefore
    // strong, and its files selected by default, until it is named here.
    switch (evidence) {
        case AppOwnershipEvidence::identifierPrefix:
        case AppOwnershipEvidence::applicationName:
        case AppOwnershipEvidence::helperDeclaration:
        case AppOwnershipEvidence::leftoverIdentifier:
        case AppOwnershipEvidence::applicationNameWords:
        case AppOwnershipEvidence::pluginName:
        case AppOwnershipEvidence::installerImage:
            return false;
        // Covers the other 16 of the 23 kinds. Because of this default, an enum switch warning
        // will not point out a new kind here.
        default:
            return true;
    }
}

// The localised title shown beside a file.
inline std::string title(AppOwnershipEvidence evidence) {
    // The text is looked up through tr on each call and depends on the language, so store or
    // compare toRaw instead.
    switch (evidence) {
        case AppOwnershipEvidence::applicationBundle:
            return tr("Application bundle");
        case AppOwnershipEvidence::bundleIdentifier:
            return tr("Bundle identifier match");
        case AppOwnershipEvidence::relatedBundleIdentifier:
            // The title speaks of a helper although the case name says only "related"; keep the
            // two apart when searching for one from the other.
            return tr("Helper bundle identifier match");
        case AppOwnershipEvidence::identifierPrefix:
            // Six titles end in this advice, and all six kinds are review-only in isStrong. The
            // wording is not derived from isStrong, so moving a kind between classes means
            // changing its title as well.
            return tr("Related identifier \u2014 review before removing");
        case AppOwnershipEvidence::applicationName:
            return tr("Application name match \u2014 review before removing");
        case AppOwnershipEvidence::applicationGroup:
            return tr("Declared application group");
        case AppOwnershipEvidence::launchdMetadata:
            return tr("Associated application in launch configuration");
        case AppOwnershipEvidence::packageReceipt:
            return tr("Installer payload ownership");
        case AppOwnershipEvidence::signedHelper:
            return tr("Declared and signature-verified helper");
        case AppOwnershipEvidence::helperDeclaration:
            // The one review-only kind whose title lacks the advice, so a caller must ask isStrong
            // rather than judge by the text.
            return tr("Declared privileged helper");
        case AppOwnershipEvidence::sealedHelper:
            return tr("Installed helper matches the application's signed payload");
        case AppOwnershipEvidence::containerMetadata:
            return tr("Container metadata identifies the application");
        case AppOwnershipEvidence::corroboratedLeftoverIdentifier:
            return tr("Same exact identifier in independent data folders");
        case AppOwnershipEvidence::leftoverIdentifier:
            return tr("Identifier-shaped name in one place only \u2014 review before removing");
        case AppOwnershipEvidence::applicationNameWords:
            return tr("Contains the application's name \u2014 review before removing");
        case AppOwnershipEvidence::crashReport:
            return tr("Crash or hang report of the application's executable");
        case AppOwnershipEvidence::installedPlugin:
            return tr("Installed copy of a plug-in the application contains");
        case AppOwnershipEvidence::pluginName:
            return tr("Same name as a plug-in the application contains \u2014 review before removing");
        case AppOwnershipEvidence::associatedHelperBundle:
            return tr("Helper bundle declares the application and shares its developer");
        case AppOwnershipEvidence::installerImage:
            return tr("Installer disk image with the application's name \u2014 review before removing");
        case AppOwnershipEvidence::missingLaunchProgram:
            return tr("Background service whose program no longer exists");
        case AppOwnershipEvidence::missingEntryProgram:
            return tr("Desktop entry whose program no longer exists");
        case AppOwnershipEvidence::flatpakDataFolder:
            return tr("Flatpak data folder of the application");
    }
    // As in toRaw, only a value outside the listed kinds gets here, and its title is empty.
    return {};
}

}  // namespace sorvanto
