// The selection model of ModuleController: which items, resources, resets and alternate actions
// the user chose, the checkbox states over them, and the cached selection snapshot a run acts on.

#include <algorithm>
#include <iterator>

#include "orchestration/ModuleController.h"

namespace sorvanto {

namespace {

// True when `path` lies inside `folder` (begins with it followed by "/").
bool liesBelow(const std::string& path, const std::string& folder) {
    // The slash check keeps siblings with a common prefix apart: "/a/bc" is not below "/a/b",
    // while "/a/b/c" is. The size check asks for at least one character after the slash, so a
    // folder is never below itself, with or without a trailing slash.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// setReset stores this value and also builds the reset item from it, so the stored options and the
// item agree from the start.
constexpr AppResetOptions kPreserveEverything{true, true, true};

}  // namespace

// Works on a copy and looks everything up by the id of the item passed in, so callers hand over
// the item itself and not an already reviewed form.
CleanItem ModuleController::reviewItem(const CleanItem& item) const {
    auto reset = resetItems_.find(item.id);
    // The reset form replaces the whole item, so the alternate action tested below is the reset
    // form's own, if it has one.
    CleanItem reviewed = reset != resetItems_.end() ? reset->second : item;
    reviewed.fileProviderRemovalConfirmed = fileProviderConfirmations_.count(item.id) > 0;
    if (alternateActionIDs_.count(item.id) && reviewed.alternateAction) {
        reviewed.action = reviewed.alternateAction->action;
        // The action is replaced, but the tags are merged: the item keeps those it already had.
        reviewed.tags.insert(reviewed.alternateAction->tags.begin(), reviewed.alternateAction->tags.end());
    }
    return reviewed;
}

// Options stored for the id win over the policy options the reviewed item carries. An empty result
// means that no reset limits the resources, which choosable treats as no further restriction.
std::optional<AppResetOptions> ModuleController::effectiveResetOptions(const CleanItem& item,
                                                                       const CleanItem& reviewed) const {
    auto stored = resetOptions_.find(item.id);
    if (stored != resetOptions_.end()) return stored->second;
    return reviewed.resetPolicyOptions;
}

bool ModuleController::choosable(const AppResource& resource, const std::optional<AppResetOptions>& options) const {
    // A resource with no owner or with several is refused, as is a protected one, whatever the
    // reset options say.
    if (resource.owners.size() != 1 || resource.protectionReason) return false;
    if (!options) return true;
    // Under a reset the resource must have a known data kind that the options remove; an unknown
    // kind counts as not choosable.
    const auto kind = environment_.services.resetDataKind(resource);
    return kind && options->removes(*kind);
}

bool ModuleController::canSelectResource(const AppResource& resource, const CleanItem& item) const {
    const CleanItem reviewed = reviewItem(item);
    return choosable(resource, effectiveResetOptions(item, reviewed));
}

// Works in three steps: take a base set of paths, keep those that are choosable resources of the
// reviewed item, then widen to the choosable resources below them. An item that is not selected
// has no selected resources, even if a choice is still stored for it.
std::set<std::string> ModuleController::selectedResourceIDs(const CleanItem& item) const {
    if (!selection_.count(item.id)) return {};
    const CleanItem reviewed = reviewItem(item);
    const auto options = effectiveResetOptions(item, reviewed);

    std::set<std::string> base;
    // A stored choice counts even when it is empty. Only a missing entry falls back to the reset
    // item's paths, or to the default resources when no reset options apply.
    if (auto explicitChoice = resourceSelection_.find(item.id); explicitChoice != resourceSelection_.end()) {
        base = explicitChoice->second;
    } else if (options) {
        base.insert(reviewed.paths.begin(), reviewed.paths.end());
    } else {
        base = environment_.services.defaultResourceIDs(reviewed);
    }

    std::vector<std::string> chosen;
    for (const auto& resource : reviewed.resources) {
        if (base.count(resource.path) && choosable(resource, options)) chosen.push_back(resource.path);
    }
    // Choosing a folder covers what lies in it. With "/a/b" chosen from the resources "/a/b",
    // "/a/b/c" and "/a/d", the result is "/a/b" and "/a/b/c". Resources that are not choosable
    // stay out even below a chosen folder.
    std::set<std::string> effective;
    for (const auto& resource : reviewed.resources) {
        if (!choosable(resource, options)) continue;
        const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& path) {
            return resource.path == path || liesBelow(resource.path, path);
        });
        if (covered) effective.insert(resource.path);
    }
    return effective;
}

SelectionState ModuleController::resourceState(const std::vector<AppResource>& resources, const CleanItem& item) const {
    const CleanItem reviewed = reviewItem(item);
    const auto options = effectiveResetOptions(item, reviewed);
    // A set, so a path listed twice counts once and the comparison with the full count below stays
    // right.
    std::set<std::string> choosablePaths;
    for (const auto& resource : resources) {
        if (choosable(resource, options)) choosablePaths.insert(resource.path);
    }
    const auto selected = selectedResourceIDs(item);
    const auto n = std::count_if(choosablePaths.begin(), choosablePaths.end(),
                                 [&](const std::string& path) { return selected.count(path) > 0; });
    // This also answers the case of no choosable resource, which would otherwise compare 0 with 0
    // and read as on. With three choosable paths, two selected give mixed.
    if (n == 0) return SelectionState::off;
    return static_cast<std::size_t>(n) == choosablePaths.size() ? SelectionState::on : SelectionState::mixed;
}

void ModuleController::setResources(const std::set<std::string>& paths, const CleanItem& item, bool selected) {
    // Read before anything is written, because it depends on both the selection and the stored
    // choice. For a deselected item it is empty, so the new choice starts from nothing.
    const auto current = selectedResourceIDs(item);
    const CleanItem reviewed = reviewItem(item);
    const auto options = effectiveResetOptions(item, reviewed);

    std::set<std::string> requested;
    for (const auto& resource : reviewed.resources) {
        if (paths.count(resource.path) && choosable(resource, options)) requested.insert(resource.path);
    }
    // Drops current paths above or below a requested one. If "/a", "/a/b" and "/a/c" are selected
    // and "/a/b" is switched off, "/a" must go too, or selectedResourceIDs would cover "/a/b"
    // again through it; "/a/c" stays. When a folder is switched on, the dropped paths below it
    // come back through that same covering.
    std::set<std::string> retained;
    for (const auto& resource : reviewed.resources) {
        if (!current.count(resource.path)) continue;
        const bool nested = std::any_of(requested.begin(), requested.end(), [&](const std::string& path) {
            return liesBelow(resource.path, path) || liesBelow(path, resource.path);
        });
        if (!nested) retained.insert(resource.path);
    }

    std::set<std::string> choice = retained;
    if (selected) {
        choice.insert(requested.begin(), requested.end());
    } else {
        for (const auto& path : requested) choice.erase(path);
    }
    // Taken before the choice is moved away. The item's own selection follows it: no resource left
    // deselects the item, any resource left selects it.
    const bool empty = choice.empty();
    setResourceSelectionEntry(item.id, std::move(choice));
    if (empty) {
        eraseID(selection_, item.id, &ModuleController::selectionChanged);
    } else {
        insertID(selection_, item.id, &ModuleController::selectionChanged);
    }
}

void ModuleController::setSelected(const std::vector<std::string>& ids, bool selected) {
    // Changed in place: a bulk change of many ids copies neither the selection nor the ids.
    bool changed = false;
    for (const auto& id : ids) {
        const bool moved = selected ? selection_.insert(id).second : selection_.erase(id) > 0;
        if (!moved) continue;
        // An id outside the current result still enters or leaves the selection; it only has no
        // slot to update.
        markSelected(id, selected);
        changed = true;
    }
    // The revision moves even if no id changed sides, and before selectionChanged, so a handler
    // that asks for sizes or the snapshot does not get the ones cached for the old selection.
    bumpRevision();
    if (changed) emit selectionChanged();
    // Forgets the explicit resource choices of all the given ids, including those whose selection
    // did not change, so they go back to their default resources.
    eraseResourceSelectionEntries(ids);
}

void ModuleController::setSelectedSlots(const std::vector<std::uint32_t>& chosen, bool selected) {
    // The ids go in the selection's own order, so that each insertion or removal lands next to
    // the previous one instead of searching the whole set.
    std::vector<std::uint32_t> ordered;
    ordered.reserve(chosen.size());
    for (const auto slot : chosen) {
        // Also drops kNoSlot. The sort below indexes slotRanks_ without a check, so an invalid
        // slot must not get past here.
        if (slot < slotIDs_.size()) ordered.push_back(slot);
    }
    std::sort(ordered.begin(), ordered.end(),
              [&](std::uint32_t a, std::uint32_t b) { return slotRanks_[a] < slotRanks_[b]; });
    bool changed = false;
    auto hint = selection_.begin();
    for (const auto slot : ordered) {
        const std::string& id = slotIDs_[slot];
        // The hint fits when it is the first element not less than the id, judged by its two
        // neighbours. If it does not fit, a search finds the place. With "a" and "c" selected,
        // adding "b" searches once and leaves the hint at "c", which then fits "c" without a
        // search.
        const bool placed =
            (hint == selection_.end() || !(*hint < id)) && (hint == selection_.begin() || *std::prev(hint) < id);
        if (!placed) hint = selection_.lower_bound(id);
        const bool present = hint != selection_.end() && *hint == id;
        if (selected && !present) {
            // Moves past the new element, to where the next larger id is likely to belong; the
            // erase below returns the following element for the same reason. A slot given twice
            // finds its id already handled and is skipped.
            hint = std::next(selection_.insert(hint, id));
        } else if (!selected && present) {
            hint = selection_.erase(hint);
        } else {
            continue;
        }
        slotSelected_[slot] = selected ? 1 : 0;
        changed = true;
    }
    bumpRevision();
    if (changed) emit selectionChanged();
    bool erased = false;
    if (!resourceSelection_.empty()) {
        // The erase stands on the left of the or so that it runs for each slot; the other way
        // round it would stop after the first hit.
        for (const auto slot : ordered) erased = resourceSelection_.erase(slotIDs_[slot]) > 0 || erased;
    }
    // A second write needs a second revision: a handler of selectionChanged may have filled the
    // caches while the old resource choices were still in place.
    bumpRevision();
    if (erased) emit resourceSelectionChanged();
}

void ModuleController::setAlternateAction(bool on, const CleanItem& item) {
    if (!item.alternateAction) return;
    if (on) {
        insertID(alternateActionIDs_, item.id, &ModuleController::alternateActionIDsChanged);
    } else {
        eraseID(alternateActionIDs_, item.id, &ModuleController::alternateActionIDsChanged);
    }
    // The item ends up selected whether the alternate action was switched on or off.
    insertID(selection_, item.id, &ModuleController::selectionChanged);
}

void ModuleController::confirmFileProvider(bool confirmed, const CleanItem& item) {
    if (confirmed) {
        insertID(fileProviderConfirmations_, item.id, &ModuleController::fileProviderConfirmationsChanged);
    } else {
        eraseID(fileProviderConfirmations_, item.id, &ModuleController::fileProviderConfirmationsChanged);
    }
}

void ModuleController::setReset(bool on, const CleanItem& item) {
    if (on) {
        setResetOptionsEntry(item.id, kPreserveEverything);
    } else {
        eraseResetOptionsEntry(item.id);
    }
    // The context supplies the home folder and ignore list that the reset item is built with.
    const ScanContext context = contextProvider_();
    if (on) {
        setResetItemsEntry(
            item.id, environment_.services.resetItem(item, kPreserveEverything, context.home, context.ignoreList));
    } else {
        eraseResetItemsEntry(item.id);
    }
    // Paths chosen for the previous form of the item need not exist in the new one, so the choice
    // starts afresh.
    eraseResourceSelectionEntry(item.id);
    // Switching a reset off leaves the item deselected. Switching it on selects it again only if
    // the reset form has paths to act on.
    eraseID(selection_, item.id, &ModuleController::selectionChanged);
    if (on && !reviewItem(item).paths.empty()) insertID(selection_, item.id, &ModuleController::selectionChanged);
}

void ModuleController::setResetOptions(const AppResetOptions& options, const CleanItem& item) {
    setResetOptionsEntry(item.id, options);
    const ScanContext context = contextProvider_();
    // Built from the item passed in, not from the stored reset form, so earlier options leave no
    // trace in the new one.
    setResetItemsEntry(item.id, environment_.services.resetItem(item, options, context.home, context.ignoreList));
    eraseResourceSelectionEntry(item.id);
    if (reviewItem(item).paths.empty()) {
        eraseID(selection_, item.id, &ModuleController::selectionChanged);
    } else {
        insertID(selection_, item.id, &ModuleController::selectionChanged);
    }
}

SelectionState ModuleController::itemSelectionState(const CleanItem& item) const {
    // The reviewed item differs from the stored one only in its reset form; nothing else of it
    // bears on the state, so no copy is made.
    const CleanItem* reviewed = &item;
    if (!resetItems_.empty()) {
        if (auto reset = resetItems_.find(item.id); reset != resetItems_.end()) reviewed = &reset->second;
    }
    // With resources, the state comes from them alone: a selected item whose choosable resources
    // are all off shows as off.
    if (!reviewed->resources.empty()) return resourceState(reviewed->resources, item);
    return selection_.count(item.id) ? SelectionState::on : SelectionState::off;
}

SelectionState ModuleController::itemSelectionState(const CleanItem& item, std::uint32_t slot) const {
    // The bit alone is enough only if no item with this id has resources and no reset form is
    // stored for it. The bounds check comes first because kNoSlot must not index
    // slotHasResources_.
    if (slot >= slotSelected_.size() || slotHasResources_[slot] ||
        (!resetItems_.empty() && resetItems_.count(item.id))) {
        return itemSelectionState(item);
    }
    return slotSelected_[slot] ? SelectionState::on : SelectionState::off;
}

SelectionState ModuleController::selectionState(const std::vector<CleanItem>& items) const {
    if (items.empty()) return SelectionState::off;
    bool allOff = true;
    bool allOn = true;
    // A mixed item clears both flags, so one of them makes the whole list mixed.
    for (const auto& item : items) {
        const auto state = itemSelectionState(item);
        allOff = allOff && state == SelectionState::off;
        allOn = allOn && state == SelectionState::on;
    }
    if (allOff) return SelectionState::off;
    return allOn ? SelectionState::on : SelectionState::mixed;
}

std::int64_t ModuleController::selectedSize(const CleanGroup& group) const {
    const auto& sizes = selectionSizes();
    std::int64_t total = 0;
    for (const auto& item : group.items) {
        const std::uint32_t slot = slotOf(item.id);
        // An item outside the result gets kNoSlot, fails this check and adds nothing.
        if (slot < sizes.bySlot.size()) total += sizes.bySlot[slot];
    }
    return total;
}

// ---- Slots ----

std::uint32_t ModuleController::slotOf(const std::string& id) const {
    auto found = slots_.find(id);
    return found != slots_.end() ? found->second : kNoSlot;
}

// For items with the ids "b", "a", "b" the slots are b=0 and a=1, resultSlots_ is 0, 1, 0 and
// slotRanks_ is 1, 0, since "a" sorts before "b".
void ModuleController::indexResult() {
    slots_.clear();
    resultSlots_.clear();
    slotIDs_.clear();
    slotHasResources_.clear();
    if (result_) {
        for (const auto& category : result_->categories) {
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) {
                    // The size is read before the insertion, so a new id takes the next free
                    // number and a repeated id keeps the slot it has.
                    const auto [at, added] = slots_.try_emplace(item.id, static_cast<std::uint32_t>(slots_.size()));
                    if (added) {
                        slotHasResources_.push_back(0);
                        slotIDs_.push_back(item.id);
                    }
                    // Set if any of the items sharing the id has resources, and not cleared by a
                    // later one without them.
                    if (!item.resources.empty()) slotHasResources_[at->second] = 1;
                    resultSlots_.push_back(at->second);
                }
            }
        }
    }
    // Sorts the slots by id, then inverts that order, so that setSelectedSlots can sort by
    // comparing numbers instead of strings.
    std::vector<std::uint32_t> byID(slotIDs_.size());
    for (std::size_t i = 0; i < byID.size(); ++i) byID[i] = static_cast<std::uint32_t>(i);
    std::sort(byID.begin(), byID.end(), [&](std::uint32_t a, std::uint32_t b) { return slotIDs_[a] < slotIDs_[b]; });
    slotRanks_.assign(byID.size(), 0);
    for (std::size_t rank = 0; rank < byID.size(); ++rank) slotRanks_[byID[rank]] = static_cast<std::uint32_t>(rank);
    // The old bits belong to the old numbering and have to be rebuilt from the selection.
    indexSelection();
}

void ModuleController::indexSelection() {
    slotSelected_.assign(slots_.size(), 0);
    if (slots_.empty()) return;
    for (const auto& id : selection_) {
        const std::uint32_t slot = slotOf(id);
        // Selected ids that are not in this result stay in the selection without a bit.
        if (slot != kNoSlot) slotSelected_[slot] = 1;
    }
}

void ModuleController::markSelected(const std::string& id, bool selected) {
    const std::uint32_t slot = slotOf(id);
    if (slot != kNoSlot) slotSelected_[slot] = selected ? 1 : 0;
}

std::optional<std::int64_t> ModuleController::reviewedBytes(const CleanItem& item) const {
    const CleanItem* reviewed = &item;
    if (!resetItems_.empty()) {
        if (auto reset = resetItems_.find(item.id); reset != resetItems_.end()) reviewed = &reset->second;
    }
    // Without resources the size is final: the other changes reviewItem makes do not touch it, so
    // the copy is avoided.
    if (reviewed->resources.empty()) return reviewed->size;
    const CleanItem narrowed = reviewItem(item).selectingResources(selectedResourceIDs(item));
    // No value differs from zero bytes: an item of size 0 still gets an entry, while one with no
    // paths left gets none, as in selectionSnapshot.
    if (narrowed.paths.empty()) return std::nullopt;
    return narrowed.size;
}

const ModuleController::SelectionSizes& ModuleController::selectionSizes() const {
    // The returned reference points into the cache, so its content is replaced by the first call
    // after the revision has moved.
    if (sizesCache_ && sizesCache_->revision == selectionRevision_) return *sizesCache_;
    SelectionSizes sizes;
    sizes.revision = selectionRevision_;
    sizes.bySlot.assign(slotSelected_.size(), 0);
    if (result_) {
        std::size_t at = 0;
        for (const auto& category : result_->categories) {
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) {
                    // Relies on walking the result exactly as indexResult did. The position
                    // advances before any item is skipped, or the later items would read the wrong
                    // slots.
                    const std::uint32_t slot = resultSlots_[at++];
                    if (!slotSelected_[slot]) continue;
                    const auto bytes = reviewedBytes(item);
                    if (!bytes) continue;
                    sizes.entries.emplace_back(slot, *bytes);
                    // Adds up, because several items can share a slot.
                    sizes.bySlot[slot] += *bytes;
                    sizes.total += *bytes;
                }
            }
        }
    }
    sizesCache_ = std::move(sizes);
    return *sizesCache_;
}

const ModuleController::SelectionSnapshot& ModuleController::selectionSnapshot() const {
    if (selectionCache_ && selectionCache_->revision == selectionRevision_) return *selectionCache_;

    SelectionSnapshot snapshot;
    snapshot.revision = selectionRevision_;
    if (result_) {
        std::size_t at = 0;
        for (const auto& category : result_->categories) {
            for (const auto& group : category.groups) {
                for (const auto& item : group.items) {
                    // The position advances for unselected items too, keeping it in step with the
                    // walk.
                    if (!slotSelected_[resultSlots_[at++]]) continue;
                    CleanItem reviewed = reviewItem(item);
                    if (!reviewed.resources.empty()) {
                        reviewed = reviewed.selectingResources(selectedResourceIDs(item));
                        // Selected, but with nothing left to act on: the item is left out of the
                        // run. reviewedBytes applies the same rule, which keeps the entries of
                        // selectionSizes in line with these items.
                        if (reviewed.paths.empty()) continue;
                    }
                    snapshot.items.push_back(std::move(reviewed));
                }
            }
        }
    }
    for (const auto& item : snapshot.items) {
        // Items that share an id are summed under it, while each stays a separate entry in the
        // list.
        snapshot.sizes[item.id] += item.size;
        snapshot.total += item.size;
    }
    selectionCache_ = std::move(snapshot);
    return *selectionCache_;
}

}  // namespace sorvanto
