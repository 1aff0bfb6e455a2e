#pragma once
// The demo tree: a Mac-shaped home with something for every module to find (caches and logs,
// Mail attachments and downloads, a Trash, downloads downloaded twice, a large film, duplicated
// documents, an installed application and the leftovers of a removed one, a launch agent), and
// optionally many ordinary small files besides, spread over project folders, for timings.

#include <cstddef>
#include <string>

#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

struct DemoTree {
    // The paths of the pieces the modules find.
    std::string cache, log, trashed, download, downloadCopy, film, budget, budgetCopy;
};

DemoTree buildDemoTree(const FakeMac& mac);

// `count` small files (a few kB each, all different) under ~/Documents/Projects, in folders of
// at most 100.
void addFillerFiles(const FakeMac& mac, std::size_t count);

}  // namespace sorvanto::testsupport
