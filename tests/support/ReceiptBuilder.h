#pragma once
// Writes installer receipts into a FakeMac tree as the installer keeps them: a property list
// "<identifier>.plist" (PackageIdentifier, PackageVersion, InstallPrefixPath, InstallDate,
// InstallProcessName, PackageFileName) and a bill of materials "<identifier>.bom" listing the
// payload, in one of the receipt folders of a volume.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BomBuilder.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

struct ReceiptSpec {
    // Names the two files.
    std::string identifier;
    // InstallPrefixPath, as stored ("/", "Applications", ...).
    std::string installLocation = "/";
    // Payload paths relative to the install location; their folders are listed too.
    std::vector<std::string> payload;
    std::string version = "1.0";
    // Seconds since 1970.
    std::int64_t installTime = 1700000000;
    // The volume whose receipt folders get the files: "/" or a volume such as "/Volumes/Data".
    std::string volume = "/";
    // /var/db/receipts, or the system's own /Library/Apple/System/Library/Receipts.
    bool systemFolder = false;
    // The PackageIdentifier written, when it should differ from `identifier`.
    std::optional<std::string> storedIdentifier;
    bool binaryPlist = true;
    bool writePlist = true;
    bool writeBom = true;
    BomLayout layout;
};

struct ReceiptFiles {
    std::string plist;
    std::string bom;
};

// The receipt folder (full path) a spec writes into.
std::string receiptFolder(const FakeMac& mac, const ReceiptSpec& spec);

// Writes the receipt's files (replacing earlier ones) and returns their full paths; a file the
// spec leaves out is not written but its path is still given.
ReceiptFiles writeReceipt(const FakeMac& mac, const ReceiptSpec& spec);

}  // namespace sorvanto::testsupport
