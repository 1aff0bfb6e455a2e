// The package receipt stand-in: lists the installer's receipts and prints a package's receipt
// and payload paths, read from the receipt files themselves. It takes its system root from its
// arguments only, never from the environment.

#include "platform/receipts/PkgutilCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return sorvanto::platform::receipts::runPkgutilCommand(arguments, std::cout, std::cerr);
}
