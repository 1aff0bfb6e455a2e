// Writes the seed corpus of the bill-of-materials fuzz target into a folder: files written by
// the test builder with one leaf, many leaves under branches, and parents listed late.
// Generated per run, so that no binary seed is kept in the repository.

#include "tests/support/BomBuilder.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace sorvanto::testsupport;
    if (argc != 2) {
        std::cerr << "usage: bom_fuzz_seeds FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    };
    write("empty.bom", bomOfEntries({}));
    write("app.bom", bomOfPayload({"Applications/Example.app/Contents/Info.plist",
                                   "Applications/Example.app/Contents/MacOS/Example", "Library/Example/Icon\r"}));
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("Library/Example/" + std::to_string(i));
    write("branches.bom", bomOfPayload(many, {.leafCapacity = 3, .branchCapacity = 2, .padNodes = false}));
    write("late-parents.bom", bomOfEntries({{.id = 3, .parent = 2, .name = "file"},
                                            {.id = 2, .parent = 1, .name = "folder", .folder = true},
                                            {.id = 1, .parent = 0, .name = ".", .folder = true}}));
    return 0;
}
