#include "platform/codesign/CodesignCommand.h"

#include "platform/CodeIdentity.h"

#include "platform/codesign/StaticCode.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace sorvanto::platform::codesign {

namespace {

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitRequirement = 3;

struct Options {
    bool verify = false;
    bool display = false;
    int vCount = 0;
    std::optional<int> verbose;
    std::uint32_t flags = 0;
    std::optional<std::string> requirementArgument;
    std::optional<std::string> architecture;
    bool entitlements = false;
    std::vector<std::string> paths;
};

void usage(std::ostream& err) {
    err << "Usage: codesign --verify [--deep] [--strict] [--all-architectures] [-a architecture] [-R requirement] [-v] "
           "path ...\n"
           "       codesign -d [--verbose[=level]] [-a architecture] [--entitlements -] path ...\n";
}

// Parses the arguments; nothing after printing usage.
std::optional<Options> parse(const std::vector<std::string>& args, std::ostream& err) {
    Options o;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
        } else if (a == "--verify") {
            o.verify = true;
        } else if (a == "--display") {
            o.display = true;
        } else if (a == "--deep") {
            o.flags |= validation::checkNestedCode;
        } else if (a == "--strict" || a.rfind("--strict=", 0) == 0) {
            o.flags |= validation::strictValidate;
        } else if (a == "--no-strict") {
            o.flags &= ~validation::strictValidate;
        } else if (a == "--all-architectures") {
            o.flags |= validation::checkAllArchitectures;
        } else if (a == "--verbose") {
            o.verbose = o.verbose.value_or(0) + 1;
        } else if (a.rfind("--verbose=", 0) == 0) {
            try {
                std::size_t used = 0;
                int level = std::stoi(a.substr(10), &used);
                if (used != a.size() - 10 || level < 0) throw std::invalid_argument("level");
                o.verbose = level;
            } catch (const std::exception&) {
                usage(err);
                return std::nullopt;
            }
        } else if (a == "--test-requirement" || a == "-R") {
            if (i + 1 >= args.size()) {
                usage(err);
                return std::nullopt;
            }
            o.requirementArgument = args[++i];
        } else if (a == "--architecture") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                usage(err);
                return std::nullopt;
            }
            o.architecture = args[++i];
        } else if (a.rfind("--architecture=", 0) == 0 && a.size() > 15) {
            o.architecture = a.substr(15);
        } else if (a.rfind("--test-requirement=", 0) == 0) {
            o.requirementArgument = a.substr(19);
        } else if (a == "--entitlements") {
            if (i + 1 >= args.size() || (args[i + 1] != "-" && args[i + 1] != ":-")) {
                usage(err);
                return std::nullopt;
            }
            ++i;
            o.entitlements = true;
        } else if (a[1] != '-') {
            // Clustered short options: -dvvv, -vv, -R=text, -Rtext.
            for (std::size_t k = 1; k < a.size(); ++k) {
                char c = a[k];
                if (c == 'v') {
                    ++o.vCount;
                } else if (c == 'd') {
                    o.display = true;
                } else if (c == 'a') {
                    if (k + 1 < a.size()) {
                        o.architecture = a.substr(k + 1);
                    } else if (i + 1 < args.size() && !args[i + 1].empty()) {
                        o.architecture = args[++i];
                    } else {
                        usage(err);
                        return std::nullopt;
                    }
                    break;
                } else if (c == 'R') {
                    if (k + 1 < a.size()) {
                        o.requirementArgument = a.substr(k + 1);
                    } else if (i + 1 < args.size()) {
                        o.requirementArgument = args[++i];
                    } else {
                        usage(err);
                        return std::nullopt;
                    }
                    break;
                } else {
                    usage(err);
                    return std::nullopt;
                }
            }
        } else {
            usage(err);
            return std::nullopt;
        }
    }
    // "-v" is the verify action unless another action is asked, when it means verbose.
    if (o.display) {
        if (o.vCount) o.verbose = o.verbose.value_or(0) + o.vCount;
    } else if (o.vCount) {
        o.verify = true;
        if (o.vCount > 1) o.verbose = o.verbose.value_or(0) + o.vCount - 1;
    }
    if ((o.verify == o.display) || o.paths.empty() || (o.entitlements && !o.display)) {
        usage(err);
        return std::nullopt;
    }
    return o;
}

std::string flagsText(std::uint32_t flags) {
    std::string names;
    auto add = [&](std::uint32_t bit, const char* name) {
        if (flags & bit) names += (names.empty() ? "" : ",") + std::string(name);
    };
    add(cdflag::adhoc, "adhoc");
    add(cdflag::runtime, "runtime");
    add(cdflag::linkerSigned, "linker-signed");
    std::ostringstream s;
    s << "0x" << std::hex << flags << "(" << (names.empty() ? "none" : names) << ")";
    return s.str();
}

int display(const std::string& path, const StaticCode& code, int verbose, bool entitlements, std::ostream& out,
            std::ostream& err) {
    SigningInformation info = code.signingInformation();
    err << "Executable=" << info.mainExecutable << "\n";
    if (!info.hasSignature) {
        err << path << ": code object is not signed at all\n";
        return exitFailure;
    }
    if (verbose >= 1) {
        const CodeDirectory& cd = *info.codeDirectory;
        err << "Identifier=" << cd.identifier << "\n";
        err << "Format=" << info.format << "\n";
        std::ostringstream version;
        version << std::hex << cd.version;
        err << "CodeDirectory v=" << version.str() << " size=" << cd.bytes.size() << " flags=" << flagsText(cd.flags)
            << " hashes=" << cd.codeSlotCount << "+" << cd.specialSlotCount << " location=embedded\n";
    }
    if (verbose >= 2) {
        const CodeDirectory& cd = *info.codeDirectory;
        err << "Hash type=" << hashTypeName(cd.hashType) << " size=" << cd.hashSize << "\n";
        std::string choices;
        for (const auto& d : info.codeDirectories) {
            Bytes full = d.fullHash();
            err << "CandidateCDHash " << hashTypeName(d.hashType) << "=" << toHex(d.cdhash()) << "\n";
            err << "CandidateCDHashFull " << hashTypeName(d.hashType) << "=" << toHex(full) << "\n";
            choices += (choices.empty() ? "" : ",") + hashTypeName(d.hashType);
        }
        err << "Hash choices=" << choices << "\n";
        if (cd.pageSize()) err << "Page size=" << cd.pageSize() << "\n";
        if (info.unique) err << "CDHash=" << toHex(*info.unique) << "\n";
    }
    if (verbose >= 1) {
        if (info.adhoc) {
            err << "Signature=adhoc\n";
        } else {
            err << "Signature size=" << info.cmsSize << "\n";
        }
        if (verbose >= 2) {
            for (const auto& c : info.certificates) err << "Authority=" << c.subjectSummary().value_or("") << "\n";
        }
        if (info.infoPlistEntries) {
            err << "Info.plist entries=" << *info.infoPlistEntries << "\n";
        } else {
            err << "Info.plist=not bound\n";
        }
        err << "TeamIdentifier=" << info.teamID.value_or("not set") << "\n";
        if (info.sealedResourceFiles) {
            err << "Sealed Resources version=2 rules=" << info.sealedResourceRules.value_or(0)
                << " files=" << *info.sealedResourceFiles << "\n";
        } else {
            err << "Sealed Resources=none\n";
        }
        if (info.requirementCount) {
            err << "Internal requirements count=" << *info.requirementCount << " size=" << info.requirementsSize
                << "\n";
        }
    }
    if (entitlements && info.entitlements) {
        out.write(reinterpret_cast<const char*>(info.entitlements->data()),
                  static_cast<std::streamsize>(info.entitlements->size()));
    }
    return exitSuccess;
}

}  // namespace

namespace {

// The program name recorded at installation for an identifier of our own, when the requirement
// text is exactly `identifier "X"`.
std::optional<std::string> ownProgramNamed(const std::string& requirementText) {
    static const std::pair<const char*, const char*> programs[] = {
        {"identifier \"com.quendrel.Sorvanto\"", "Sorvanto"},
        {"identifier \"com.quendrel.Sorvanto.Helper\"", "SorvantoHelper"},
        {"identifier \"com.quendrel.Sorvanto.AtomicMove\"", "SorvantoAtomicMove"},
    };
    for (const auto& [text, program] : programs) {
        if (requirementText == text) return std::string(program);
    }
    return std::nullopt;
}

}  // namespace

int runCodesignCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       const TrustSettings& trust, const std::string& identityRecord) {
    auto options = parse(arguments, err);
    if (!options) return exitUsage;

    std::optional<Requirement> requirement;
    bool requirementGiven = options->requirementArgument.has_value();
    if (requirementGiven) {
        std::string text;
        const std::string& arg = *options->requirementArgument;
        if (!arg.empty() && arg[0] == '=') {
            text = arg.substr(1);
        } else {
            std::ifstream in(arg, std::ios::binary);
            if (!in) {
                err << arg << ": cannot read the requirement file\n";
                return exitFailure;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        requirement = Requirement::parse(text);
        if (auto program = ownProgramNamed(text); program && options->verify) {
            const auto installed = CodeIdentity::recorded(*program, identityRecord);
            int status = exitSuccess;
            for (const auto& path : options->paths) {
                if (!installed || !CodeIdentity::matchesFile(path, *installed)) {
                    err << path << ": not the installed " << *program << "\n";
                    status = exitRequirement;
                } else if (options->verbose.value_or(0) >= 1) {
                    err << path << ": valid on disk\n" << path << ": explicit requirement satisfied\n";
                }
            }
            return status;
        }
    }

    // Every slice of a universal file is verified unless one architecture was named; a slice
    // left unchecked could carry any code under a valid signature of its sibling.
    std::uint32_t flags = options->flags;
    if (!options->architecture) flags |= validation::checkAllArchitectures;

    int status = exitSuccess;
    const int verbose = options->verbose.value_or(0);
    for (const auto& path : options->paths) {
        auto code = StaticCode::create(path);
        if (!code) {
            err << path << ": No such file or directory\n";
            status = std::max(status, exitFailure);
            continue;
        }
        if (options->architecture && !code->restrictToArchitecture(*options->architecture)) {
            err << path << ": no code for architecture " << *options->architecture << "\n";
            status = std::max(status, exitFailure);
            continue;
        }
        if (options->display) {
            status = std::max(status, display(path, *code, verbose, options->entitlements, out, err));
            continue;
        }
        Validity validity = code->checkValidity(flags, nullptr, trust);
        if (!validity.ok()) {
            err << path << ": " << validity.message() << "\n";
            if (!validity.detail.empty()) err << validity.detail << "\n";
            status = std::max(status, exitFailure);
            continue;
        }
        if (requirementGiven) {
            // Unsupported requirement text is never satisfied.
            Validity checked = requirement ? code->checkValidity(flags, &*requirement, trust)
                                           : Validity{ValidityStatus::requirementUnsatisfied, {}};
            if (!checked.ok()) {
                err << path << ": " << checked.message() << "\n";
                if (checked.status == ValidityStatus::requirementUnsatisfied) {
                    err << "test-requirement: code failed to satisfy specified code requirement(s)\n";
                    status = std::max(status, exitRequirement);
                } else {
                    status = std::max(status, exitFailure);
                }
                continue;
            }
        }
        if (verbose >= 1) {
            err << path << ": valid on disk\n";
            if (requirementGiven) err << path << ": explicit requirement satisfied\n";
        }
    }
    return status;
}

}  // namespace sorvanto::platform::codesign
