#include "app/CommandLineNames.h"

#include <cstring>

#include "model/ModuleKind.h"
#include "modules/tools/ToolKind.h"

namespace sorvanto::CommandLineNames {

QStringList modules() {
    QStringList names;
    for (auto kind : kAllModuleKinds) {
        if (hasScanFlow(kind)) names << QString::fromStdString(toRaw(kind));
    }
    return names;
}

QStringList tools() {
    QStringList names;
    for (auto tool : kAllToolKinds) names << QString::fromStdString(toRaw(tool));
    return names;
}

bool asksForHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) return false;
        for (const char* help : {"-h", "-?", "--help", "--help-all", "-help"}) {
            if (std::strcmp(argument, help) == 0) return true;
        }
    }
    return false;
}

}  // namespace sorvanto::CommandLineNames
