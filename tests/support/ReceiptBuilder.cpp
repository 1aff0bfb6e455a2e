/*
 * Turns a receipt spec into files of a FakeMac tree. writeReceipt() finds the folder through
 * receiptFolder(), builds the property list in memory and encodes it as binary or XML, then has
 * the bill of materials made from the payload. Each file is written only if the spec asks for it.
 */
#include "tests/support/ReceiptBuilder.h"

#include <memory>
#include <stdexcept>

#include <plist/plist.h>

namespace sorvanto::testsupport {

namespace {

// 2001-01-01T00:00:00Z, where property-list dates count from.
constexpr std::int64_t kReferenceDate = 978307200;

std::string encode(plist_t dict, bool binary) {
    char* data = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(dict, &data, &length);
    } else {
        plist_to_xml(dict, &data, &length);
    }
    if (data == nullptr) throw std::runtime_error("cannot encode a receipt");
    // The buffer belongs to libplist, so it is copied by length (binary data may hold zero bytes)
    // and then released with the function matching its format.
    std::string bytes(data, length);
    if (binary) {
        plist_to_bin_free(data);
    } else {
        plist_to_xml_free(data);
    }
    return bytes;
}

}  // namespace

std::string receiptFolder(const FakeMac& mac, const ReceiptSpec& spec) {
    // Trailing slashes go so that "/" becomes empty and gives "/var/db/receipts", not
    // "//var/db/receipts".
    std::string volume = spec.volume;
    while (!volume.empty() && volume.back() == '/') volume.pop_back();
    return mac.system(volume + (spec.systemFolder ? "/Library/Apple/System/Library/Receipts" : "/var/db/receipts"));
}

ReceiptFiles writeReceipt(const FakeMac& mac, const ReceiptSpec& spec) {
    const std::string folder = mac.folder(receiptFolder(mac, spec));
    ReceiptFiles files{folder + "/" + spec.identifier + ".plist", folder + "/" + spec.identifier + ".bom"};
    if (spec.writePlist) {
        std::unique_ptr<void, void (*)(plist_t)> dict(plist_new_dict(), plist_free);
        // The dictionary takes ownership of each node set in it, so freeing it frees them all. The
        // default install time is stored as 1700000000 - 978307200 = 721692800 seconds.
        plist_dict_set_item(dict.get(), "InstallDate",
                            plist_new_date(static_cast<int32_t>(spec.installTime - kReferenceDate), 0));
        plist_dict_set_item(dict.get(), "InstallPrefixPath", plist_new_string(spec.installLocation.c_str()));
        plist_dict_set_item(dict.get(), "InstallProcessName", plist_new_string("installer"));
        plist_dict_set_item(dict.get(), "PackageFileName", plist_new_string((spec.identifier + ".pkg").c_str()));
        plist_dict_set_item(dict.get(), "PackageIdentifier",
                            plist_new_string(spec.storedIdentifier.value_or(spec.identifier).c_str()));
        plist_dict_set_item(dict.get(), "PackageVersion", plist_new_string(spec.version.c_str()));
        mac.file(files.plist, encode(dict.get(), spec.binaryPlist));
    }
    if (spec.writeBom) mac.file(files.bom, bomOfPayload(spec.payload, spec.layout));
    return files;
}

}  // namespace sorvanto::testsupport
