// Writes the seed corpus of the property-list fuzz target into the folder it is given: an
// application's Info.plist in both formats, a launch job, small binary lists with UTF-16
// strings and keys, a binary list whose arrays refer several times to the next (the shape from
// which a few more references make millions of nodes), and lists nested some levels deep.

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/BinaryPropertyList.h"

namespace {

// The size is passed separately because binary lists contain NUL bytes. The stream is a temporary,
// so the file is flushed and closed by the time this returns.
void save(const std::string& path, const char* bytes, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(bytes, static_cast<std::streamsize>(size));
}

// Takes ownership of `root` and frees it with everything below it, so a caller must not use the
// node afterwards. Each conversion allocates its own buffer, which is freed before the pointer is
// used again.
void saveBoth(const std::string& folder, const std::string& name, plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    save(folder + "/" + name + ".bin", bytes, length);
    std::free(bytes);
    plist_to_xml(root, &bytes, &length);
    save(folder + "/" + name + ".xml", bytes, length);
    std::free(bytes);
    plist_free(root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: property_list_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];

    // Setting or appending an item hands it to its container. Only the outermost node is left to
    // free, and saveBoth does that.
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string("com.example.app"));
    plist_dict_set_item(info, "CFBundleShortVersionString", plist_new_string("2.1"));
    // Two- and three-byte UTF-8 characters: the binary format stores such a string as UTF-16,
    // while the XML keeps it as UTF-8.
    plist_dict_set_item(info, "CFBundleName", plist_new_string("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"));
    plist_dict_set_item(info, "LSRequiresNativeExecution", plist_new_bool(1));
    // Larger than 32 bits can hold, so the binary form needs an eight-byte integer.
    plist_dict_set_item(info, "Size", plist_new_uint(1234567890123ULL));
    plist_dict_set_item(info, "Ratio", plist_new_real(0.5));
    plist_dict_set_item(info, "Created", plist_new_date(700000000, 5));
    // The explicit length is needed because the first byte is NUL.
    plist_dict_set_item(info, "Blob", plist_new_data("\x00\x01\x02\xff", 4));
    plist_t types = plist_new_array();
    plist_array_append_item(types, plist_new_string("public.data"));
    plist_t nested = plist_new_dict();
    plist_dict_set_item(nested, "Name", plist_new_string("n"));
    plist_array_append_item(types, nested);
    plist_dict_set_item(info, "CFBundleDocumentTypes", types);
    saveBoth(folder, "info", info);

    plist_t job = plist_new_dict();
    plist_dict_set_item(job, "Label", plist_new_string("com.example.agent"));
    plist_t arguments = plist_new_array();
    plist_array_append_item(arguments, plist_new_string("/bin/sh"));
    plist_array_append_item(arguments, plist_new_string("-c"));
    plist_array_append_item(arguments, plist_new_string("~/Library/agent.sh --flag"));
    plist_dict_set_item(job, "ProgramArguments", arguments);
    plist_dict_set_item(job, "RunAtLoad", plist_new_bool(1));
    saveBoth(folder, "job", job);

    using Object = sorvanto::testsupport::BinaryPropertyListObject;
    // Objects refer to each other by their place in this list. Object 0 maps key 1 to string 2 and
    // key 3 to array 4, and that array refers to objects 1 and 2 again, so the key string is also
    // an element.
    const std::string utf16 = sorvanto::testsupport::binaryPropertyList(
        {Object::dictionary({{1, 2}, {3, 4}}), Object::utf16(u"Schl\u00fcssel"), Object::utf16(u"\u65e5\u672c"),
         Object::utf16(u"Array"), Object::array({1, 2})});
    save(folder + "/utf16.bin", utf16.data(), utf16.size());

    std::vector<Object> sharing = {Object::dictionary({{1, 2}}), Object::utf16(u"k")};
    // Level 0 adds object 2, an array naming object 3 three times; level 1 adds object 3, naming
    // object 4; level 2 adds object 4, naming object 5, the leaf pushed after the loop. Six stored
    // objects thus unfold to 1 + 3 + 9 arrays and 27 leaves, and each further level would triple
    // the leaves.
    for (unsigned level = 0; level < 3; ++level) sharing.push_back(Object::array({3 + level, 3 + level, 3 + level}));
    sharing.push_back(Object::utf16(u"leaf"));
    const std::string shared = sorvanto::testsupport::binaryPropertyList(sharing);
    save(folder + "/shared.bin", shared.data(), shared.size());

    plist_t deep = plist_new_array();
    // Each round wraps the list so far in a new array that takes ownership of it. Twelve rounds
    // around the empty array give 13 nested arrays, and freeing the outermost frees them all.
    for (int level = 0; level < 12; ++level) {
        plist_t outer = plist_new_array();
        plist_array_append_item(outer, deep);
        deep = outer;
    }
    saveBoth(folder, "nested", deep);
    return 0;
}
