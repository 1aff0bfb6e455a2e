// Why a resource belongs to its application, whether the user must judge it, and which resources
// an item starts with selected.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/CleanItem.h"

using namespace sorvanto;
using E = AppOwnershipEvidence;

namespace {

// The default owner of the test resources and also the path of the installed application in
// itemWith, so the two refer to the same bundle.
const std::string kApp = "/Applications/Editor.app";

// The defaults describe a resource with one owner and no reason to keep it. A second owner makes
// it shared, and a keep reason makes it protected; either one rules it out of the default
// selection.
AppResource resourceWith(const std::string& path, std::set<E> evidence, std::set<std::string> owners = {kApp},
                         std::optional<std::string> keep = std::nullopt, std::int64_t size = 0) {
    AppResource r;
    r.path = path;
    r.evidence = std::move(evidence);
    r.owners = std::move(owners);
    r.protectionReason = std::move(keep);
    r.size = size;
    return r;
}

AppLoginService loginService(const std::string& helper) {
    AppLoginService service;
    service.helperIdentifier = helper;
    return service;
}

AppBundledLoginHelper bundledHelper(const std::string& helper) {
    AppBundledLoginHelper bundled;
    bundled.helperIdentifier = helper;
    return bundled;
}

// The flag decides between an item for an installed application and a leftover item without one,
// which follow different rules when no resource has strong evidence.
CleanItem itemWith(std::vector<AppResource> resources, bool installedApplication) {
    CleanItem item;
    item.id = "uninstall:editor";
    item.name = "Editor";
    // A path and a size that match none of the resources, so a test can tell whether the default
    // selection replaced them.
    item.paths = {"/stale"};
    item.size = 7;
    item.selectedByDefault = true;
    item.resources = std::move(resources);
    if (installedApplication) {
        InstalledApp app;
        app.path = kApp;
        app.name = "Editor";
        app.bundleID = "com.example.editor";
        item.application = app;
    }
    return item;
}

}  // namespace

TEST(AppResourceExplanation, KeepReasonSharingAndEvidenceInRawValueOrder) {
    const std::string shared = "Shared by multiple applications \u2014 kept";
    const std::string kept = "Symbolic link \u2014 kept";

    // By raw value "applicationGroup" comes before "bundleIdentifier", yet by title "Bundle
    // identifier match" would come before "Declared application group". The expected text
    // therefore shows which order is used.
    AppResource withServices = resourceWith("/p", {E::bundleIdentifier, E::applicationGroup});
    // Two default-made services are enough, because the explanation states only their number.
    withServices.backgroundServices.resize(2);

    AppResource packaged = resourceWith("/p", {});
    // Given in reverse order on purpose; the explanation must list "a" before "b". Package
    // identifiers alone do not count as strong evidence, so the resource still needs review.
    packaged.packageIDs = {"com.example.pkg.b", "com.example.pkg.a"};

    // One helper registered and carried in the bundle under the same identifier counts once.
    AppResource helpers = resourceWith("/p", {E::applicationBundle});
    // Launcher and agent are registered, and the launcher is also carried in the bundle: three
    // entries but two distinct identifiers, hence "2 login helpers".
    helpers.loginServices = {loginService("com.example.editor.launcher"), loginService("com.example.editor.agent")};
    helpers.bundledLoginHelpers = {bundledHelper("com.example.editor.launcher")};

    struct Case {
        const char* name;
        AppResource resource;
        std::string explanation;
        bool needsReview;
    };
    // A keep reason replaces the whole explanation, and sharing replaces the evidence list.
    // Neither of these needs review, since the resource is kept anyway. Otherwise review is needed
    // unless at least one piece of evidence is strong: a name match alone needs it, a name match
    // with the bundle identifier does not. Without evidence the text is empty and review is
    // needed.
    const Case cases[] = {
        {"keep reason wins over sharing",
         resourceWith("/p", {E::bundleIdentifier}, {kApp, "/Applications/B.app"}, kept), kept, false},
        {"shared", resourceWith("/p", {E::bundleIdentifier}, {kApp, "/Applications/B.app"}), shared, false},
        {"kept with one owner and only review evidence", resourceWith("/p", {E::applicationName}, {kApp}, kept), kept,
         false},
        {"no evidence at all", resourceWith("/p", {}), "", true},
        {"only a helper declaration", resourceWith("/p", {E::helperDeclaration}), "Declared privileged helper", true},
        {"review-only title before a strong one by raw value",
         resourceWith("/p", {E::bundleIdentifier, E::applicationName}),
         "Application name match \u2014 review before removing \u00b7 Bundle identifier match", false},
        {"raw value order, not title order, and jobs counted", withServices,
         "Declared application group \u00b7 Bundle identifier match \u00b7 2 background services checked before "
         "removal",
         false},
        {"packages sorted in one unlabelled part without receipt evidence", packaged,
         "com.example.pkg.a, com.example.pkg.b", true},
        {"distinct login helpers", helpers, "Application bundle \u00b7 2 login helpers checked before removal", false},
        {"applicationName sorts before applicationNameWords",
         resourceWith("/p", {E::applicationNameWords, E::applicationName}),
         "Application name match \u2014 review before removing \u00b7 Contains the application's name \u2014 review "
         "before removing",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.resource.explanation(), c.explanation);
        EXPECT_EQ(c.resource.needsReview(), c.needsReview);
    }
}

TEST(DefaultResourceSelection, StrongEvidenceOnAnApplicationItemEverythingRemovableOnALeftoverItem) {
    const std::vector<AppResource> reviewOnly = {
        resourceWith("/L/a", {E::applicationName}),
        resourceWith("/L/b", {E::helperDeclaration}),
        resourceWith("/L/c", {}),
    };
    // With an application present, weak evidence selects nothing and the choice is left to the
    // user.
    EXPECT_TRUE(itemWith(reviewOnly, true).defaultResourceIDs().empty());
    // A leftover item has nothing strong to prefer, so all three start selected, even the one
    // without evidence.
    EXPECT_EQ(itemWith(reviewOnly, false).defaultResourceIDs(), (std::set<std::string>{"/L/a", "/L/b", "/L/c"}));

    // Shared and kept resources never start selected, whatever their evidence; once one strong
    // resource exists, an item without an application selects only the strong ones too.
    const std::vector<AppResource> mixed = {
        resourceWith("/L/strong", {E::bundleIdentifier, E::applicationName}),
        resourceWith("/L/review", {E::identifierPrefix}),
        resourceWith("/L/shared", {E::bundleIdentifier}, {kApp, "/Applications/B.app"}),
        resourceWith("/L/kept", {E::bundleIdentifier}, {kApp}, "Symbolic link \u2014 kept"),
    };
    // One strong piece of evidence is enough: "/L/strong" also has a name match, which does not
    // hold it back. The identifier prefix on "/L/review" is not strong.
    EXPECT_EQ(itemWith(mixed, true).defaultResourceIDs(), (std::set<std::string>{"/L/strong"}));
    EXPECT_EQ(itemWith(mixed, false).defaultResourceIDs(), (std::set<std::string>{"/L/strong"}));
}

TEST(DefaultResourceSelection, CopyDescribesTheSelectedResourcesOnly) {
    const std::vector<AppResource> resources = {
        resourceWith("/L/Support", {E::bundleIdentifier}, {kApp}, std::nullopt, 100),
        resourceWith("/L/Support/inner.db", {E::bundleIdentifier}, {kApp}, std::nullopt, 40),
        resourceWith("/L/Supporting", {E::bundleIdentifier}, {kApp}, std::nullopt, 5),
        resourceWith("/L/review", {E::applicationName}, {kApp}, std::nullopt, 1000),
        resourceWith("/L/shared", {E::bundleIdentifier}, {kApp, "/Applications/B.app"}, std::nullopt, 1000),
    };
    const CleanItem item = itemWith(resources, true);
    const CleanItem selected = item.withDefaultSelection();

    // The file inside the selected folder is covered by it; the sibling sharing a name prefix is not.
    EXPECT_EQ(selected.paths, (std::vector<std::string>{"/L/Support", "/L/Supporting"}));
    // 100 for the folder plus 5 for its sibling. Counting the inner file again would give 145.
    EXPECT_EQ(selected.size, 105);
    // Everything but the targets and their size is as it was.
    CleanItem rest = selected;
    // Puts the two replaced fields back, so that one comparison of whole items covers the
    // remaining ones.
    rest.paths = item.paths;
    rest.size = item.size;
    EXPECT_EQ(rest, item);

    // Nothing chosen by default: no targets.
    const CleanItem none = itemWith({resourceWith("/L/review", {E::applicationName}, {kApp}, std::nullopt, 9)}, true);
    EXPECT_TRUE(none.withDefaultSelection().paths.empty());
    // The size is 0, neither the 9 of the unselected resource nor the 7 the item started with.
    EXPECT_EQ(none.withDefaultSelection().size, 0);
}

TEST(DefaultResourceSelection, SizesBeyondTheSixtyFourBitRangeStayAtTheLimit) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const CleanItem item = itemWith({resourceWith("/L/a", {E::bundleIdentifier}, {kApp}, std::nullopt, max),
                                     resourceWith("/L/b", {E::bundleIdentifier}, {kApp}, std::nullopt, max)},
                                    true);
    // Two sizes of 9223372036854775807 would overflow when added, which is undefined for signed
    // integers. The sum has to stop at the limit instead of wrapping to a negative size.
    EXPECT_EQ(item.withDefaultSelection().size, max);
}
