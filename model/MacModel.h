#pragma once
// The Mac's marketing name and device family, shown as a caption and used to pick the device
// artwork.
//
// On this platform the hardware model identifier is read from the firmware's product name
// (/sys/class/dmi/id/product_name, "MacBookPro18,3" on a Mac) and the device tree's product
// name from /sys/firmware/devicetree/base/model where the machine has a device tree. Both
// paths are part of a Runtime so that tests give their own files.

#include <optional>
#include <string>
#include <string_view>

namespace sorvanto {

enum class DeviceFamily { macBook, iMac, macMini, macStudio, macPro, generic };

namespace MacModel {

struct Runtime {
    // Stands in for the device tree's "product-name" property.
    std::string productNamePath;
    // Stands in for the "hw.model" system value.
    std::string hardwareModelPath;

    static Runtime live();
};

// The model name without any parenthesised suffix; computed once per process.
const std::string& name();
// The device family of name(); computed once per process.
DeviceFamily family();
// The hardware model identifier, read on each use; empty when it cannot be read.
std::string hardwareModel();

// The same, read through `runtime`.
std::string hardwareModel(const Runtime& runtime);
std::string name(const Runtime& runtime);

// The device tree's product name: decoded as UTF-8 (invalid sequences replaced), zero
// characters, spaces and tabs trimmed at both ends; nothing when missing or empty.
std::optional<std::string> productName(const Runtime& runtime);
// The name of the first known identifier prefix ("MacBookPro" is "MacBook Pro"), else "Mac" for
// another identifier of that line, else "Computer".
std::string fallbackName(std::string_view identifier);
// Removes what matches "\s*\(.*\)$": "MacBook Pro (14-inch, 2023)" is "MacBook Pro".
std::string removingParenthesisedSuffix(const std::string& productName);
// The family a model name belongs to, by the words it contains, ignoring case.
DeviceFamily familyOf(std::string_view name);

}  // namespace MacModel

}  // namespace sorvanto
