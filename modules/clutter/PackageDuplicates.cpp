// Identical package bundles: identity first, then the shape of the tree, then the bytes, each
// stage splitting the groups of the one before, so contents are read only for bundles that
// already share identity and shape with another.

#include <algorithm>
#include <map>

#include "model/ParallelWork.h"
#include "modules/clutter/DuplicateFinder.h"
#include "modules/clutter/PackageManifest.h"
#include "modules/clutter/TextOrder.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DuplicateFinder {

namespace {

using ClutterWalk::Package;

// Passed as the width of both parallel stages below, the walk of the trees and the reading of the
// contents.
constexpr int kBundleReadWidth = 2;

// Groups in first-seen order, so that the result does not depend on a hash table's order.
template <typename Key, typename Item>
std::vector<std::vector<Item>> groupedInOrder(const std::vector<std::pair<Key, Item>>& keyed) {
    // The map only finds the slot of a key; the order of the result comes from `groups`.
    // `try_emplace` leaves a known key's slot as it is, so the keys b, a, b give the group of b
    // with two items, then the group of a with one.
    std::map<Key, std::size_t> index;
    std::vector<std::vector<Item>> groups;
    for (const auto& [key, item] : keyed) {
        auto [slot, inserted] = index.try_emplace(key, groups.size());
        if (inserted) groups.emplace_back();
        groups[slot->second].push_back(item);
    }
    return groups;
}

}  // namespace

std::vector<DuplicateSet> packageSets(const std::vector<Package>& packages, Scope scope, const ClutterRules& rules,
                                      const Runtime& runtime) {
    std::vector<std::pair<std::string, Package>> byIdentity;
    for (const auto& package : packages) {
        const std::string extension =
            ClutterRules::lowercasedExtension(platform::PathText::lastComponent(package.path));
        if (!ClutterRules::comparablePackageExtensions().count(extension)) continue;
        // A cloud-only bundle is dropped here, before `PackageIdentity::of` opens its property
        // list.
        if (package.flags & ClutterRules::kDatalessFlag) continue;
        // A bundle without a key, such as an application with no readable identifier, takes no
        // part at all, rather than sharing a group with others that lack one.
        if (auto key = PackageIdentity::of(package.path)) byIdentity.emplace_back(std::move(*key), package);
    }

    std::vector<DuplicateSet> sets;
    for (auto& identityGroup : groupedInOrder(byIdentity)) {
        // A bundle alone in its group can have no duplicate, so the walk of its tree is spared.
        // The same test guards the two later stages.
        if (identityGroup.size() < 2) continue;
        concurrency::checkCancellation();
        auto manifests = ParallelWork::map(identityGroup, kBundleReadWidth, [&](const Package& package) {
            return PackageManifest::read(package.path, concurrency::isCancelled, runtime.flags);
        });
        std::vector<std::pair<std::string, std::pair<Package, PackageManifest>>> byShape;
        for (std::size_t i = 0; i < identityGroup.size(); ++i) {
            // `manifests[i]` belongs to `identityGroup[i]`, so the two must stay in step. A bundle
            // without a manifest drops out alone and the rest of its group is still compared.
            if (!manifests[i]) continue;
            // The shape is copied out first because the next line moves the whole manifest away,
            // and `manifests[i]` must not be used after that.
            std::string shape = manifests[i]->shape;
            byShape.push_back({std::move(shape), {identityGroup[i], std::move(*manifests[i])}});
        }
        for (auto& shapeGroup : groupedInOrder(byShape)) {
            if (shapeGroup.size() < 2) continue;
            concurrency::checkCancellation();
            auto signatures = ParallelWork::map(shapeGroup, kBundleReadWidth, [&](const auto& bundle) {
                return PackageManifest::contentSignature(bundle.first.path, bundle.second, concurrency::isCancelled,
                                                         runtime.flags, runtime.packageSignatureRouteAbove);
            });
            std::vector<std::pair<std::string, std::pair<Package, PackageManifest>>> bySignature;
            for (std::size_t i = 0; i < shapeGroup.size(); ++i) {
                if (signatures[i]) bySignature.push_back({*signatures[i], shapeGroup[i]});
            }
            for (auto& same : groupedInOrder(bySignature)) {
                if (same.size() < 2) continue;
                // The members are put in path order, which makes the first one the smallest path.
                // The kind below and the final order of the sets both read that first member.
                std::sort(same.begin(), same.end(), [](const auto& a, const auto& b) {
                    return TextOrder::unicodeLess(a.first.path, b.first.path);
                });
                DuplicateSet set;
                set.isPackage = true;
                for (const auto& [package, manifest] : same) {
                    set.members.push_back(Member{.path = package.path,
                                                 .allocated = manifest.allocated,
                                                 .reclaimable = manifest.allocated,
                                                 .modified = package.modified,
                                                 .sharesStorage = false});
                }
                // One member is enough to tell the kind: the identity key keeps applications apart
                // from documents and holds a document's extension, so members of one set agree on
                // it.
                const std::string extension =
                    ClutterRules::lowercasedExtension(platform::PathText::lastComponent(set.members.front().path));
                set.kind = extension == "app" ? "application" : "document";
                // The scope is applied to finished sets and not to the input, so a bundle in the
                // downloads folder is still paired with its copy elsewhere. One such member keeps
                // the whole set.
                if (scope == Scope::involvingDownloads &&
                    std::none_of(set.members.begin(), set.members.end(),
                                 [&](const Member& m) { return isInDownloads(m.path, rules.home()); })) {
                    continue;
                }
                sets.push_back(std::move(set));
            }
        }
    }
    // Until here the sets follow the order in which identities, shapes and signatures were first
    // seen; sorting by first member makes the result follow the paths instead.
    std::stable_sort(sets.begin(), sets.end(), [](const DuplicateSet& a, const DuplicateSet& b) {
        return TextOrder::unicodeLess(a.members.front().path, b.members.front().path);
    });
    return sets;
}

}  // namespace sorvanto::DuplicateFinder
