#pragma once
// What processing a result item does, and how its row is drawn.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

enum class DeletionMode { delete_, trash };

inline std::string toRaw(DeletionMode mode) { return mode == DeletionMode::delete_ ? "delete" : "trash"; }

inline std::optional<DeletionMode> deletionModeFromRaw(const std::string& raw) {
    if (raw == "delete") return DeletionMode::delete_;
    if (raw == "trash") return DeletionMode::trash;
    return std::nullopt;
}

namespace ItemActions {
// Remove the item's paths, by deleting them or by moving them to the Trash.
struct Remove {
    DeletionMode mode = DeletionMode::trash;
    bool operator==(const Remove&) const = default;
};
// Run a command line; a privileged command runs with administrator rights.
struct Command {
    std::vector<std::string> arguments;
    bool privileged = false;
    bool operator==(const Command&) const = default;
};
// Have the file manager empty the Trash.
struct EmptyTrashWithFinder {
    bool operator==(const EmptyTrashWithFinder&) const = default;
};
// A named action carried out by the module's custom-action handler: a name, optionally "|" and
// an argument. Never parsed here.
struct Custom {
    std::string actionID;
    bool operator==(const Custom&) const = default;
};
}  // namespace ItemActions

// Cases in declaration order: remove, command, emptyTrashWithFinder, custom.
using ItemAction =
    std::variant<ItemActions::Remove, ItemActions::Command, ItemActions::EmptyTrashWithFinder, ItemActions::Custom>;

namespace ItemIcons {
// The file-system icon of a path.
struct File {
    std::string path;
    bool operator==(const File&) const = default;
};
// The symbol image of a name.
struct Symbol {
    std::string name;
    bool operator==(const Symbol&) const = default;
};
}  // namespace ItemIcons

using ItemIcon = std::variant<ItemIcons::File, ItemIcons::Symbol>;

template <>
struct Hasher<ItemAction> {
    std::size_t operator()(const ItemAction& action) const {
        return std::visit(
            [&](const auto& a) -> std::size_t {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, ItemActions::Remove>) {
                    return hashFields(action.index(), static_cast<int>(a.mode));
                } else if constexpr (std::is_same_v<A, ItemActions::Command>) {
                    return hashFields(action.index(), a.arguments, a.privileged);
                } else if constexpr (std::is_same_v<A, ItemActions::Custom>) {
                    return hashFields(action.index(), a.actionID);
                } else {
                    return hashFields(action.index());
                }
            },
            action);
    }
};

template <>
struct Hasher<ItemIcon> {
    std::size_t operator()(const ItemIcon& icon) const {
        return std::visit(
            [&](const auto& i) {
                if constexpr (std::is_same_v<std::decay_t<decltype(i)>, ItemIcons::File>) {
                    return hashFields(icon.index(), i.path);
                } else {
                    return hashFields(icon.index(), i.name);
                }
            },
            icon);
    }
};

}  // namespace sorvanto
