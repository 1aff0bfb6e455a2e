#include "platform/codesign/StaticCode.h"

#include "platform/codesign/FormatError.h"
#include "platform/codesign/PropertyList.h"
#include "platform/codesign/ResourceSeal.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace sorvanto::platform::codesign {

namespace {

constexpr std::size_t maxInfoPlistSize = 16u << 20;
constexpr std::size_t maxSealSize = 64u << 20;
constexpr std::uint64_t maxSignatureSize = 64u << 20;
constexpr int maxNesting = 8;

bool allZero(ByteSpan bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

Validity fail(ValidityStatus status, std::string detail) { return Validity{status, std::move(detail)}; }

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::string> bundleExecutable(const Bytes& infoPlist) {
    auto list = PropertyList::parse(infoPlist);
    if (!list) return std::nullopt;
    auto name = PropertyList::string(PropertyList::item(list->root(), "CFBundleExecutable"));
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

std::string Validity::message() const {
    switch (status) {
        case ValidityStatus::valid:
            return "valid on disk";
        case ValidityStatus::notSigned:
            return "code object is not signed at all";
        case ValidityStatus::invalidSignature:
            return "invalid signature (code or signature have been modified)";
        case ValidityStatus::invalidInfoPlist:
            return "invalid Info.plist (plist or signature have been modified)";
        case ValidityStatus::resourcesInvalid:
            return "a sealed resource is missing or invalid";
        case ValidityStatus::nestedCodeInvalid:
            return "nested code is modified or invalid";
        case ValidityStatus::requirementUnsatisfied:
            return "code failed to satisfy specified code requirement(s)";
    }
    return "unknown";
}

struct StaticCode::SliceOutcome {
    bool chainVerified = false;
};

namespace {

// The bundle whose main executable `path` (a regular file with status `file`) is: X.app/Contents/
// MacOS/X, X.framework/Versions/A/X, or a plain bundle's X beside its Info.plist.
std::optional<StaticCode> bundleOfMainExecutable(const std::string& path, const struct stat& file) {
    std::string folder = realPath(path).value_or(path);
    for (int level = 1; level <= 3; ++level) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::nullopt;
        folder.resize(slash);
        if (level == 2) continue;  // Contents/ or Versions/: never a bundle of its own
        auto code = StaticCode::create(folder);
        if (!code || !code->isBundle()) continue;
        const std::string executable = code->signingInformation().mainExecutable;
        struct stat status {};
        if (!executable.empty() && ::stat(executable.c_str(), &status) == 0 && status.st_dev == file.st_dev &&
            status.st_ino == file.st_ino) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<StaticCode> StaticCode::create(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    StaticCode code;
    code.path_ = path;

    if (S_ISDIR(st.st_mode)) {
        auto root = Directory::open(path);
        if (!root) return std::nullopt;
        auto resolved = realPath(path).value_or(path);
        std::optional<Bundle> bundle;
        auto isRegular = [](const Directory& d, const std::string& name) {
            auto s = d.entryStatus(name);
            return s && S_ISREG(s->st_mode);
        };
        if (auto contents = root->child("Contents"); contents && isRegular(*contents, "Info.plist")) {
            bundle = Bundle{*root, *contents, resolved + "/Contents", "app bundle", "Info.plist", {}, {}};
        } else if (auto versions = root->child("Versions")) {
            auto current = versions->readLink("Current");
            if (current && current->find('/') == std::string::npos && *current != "." && *current != "..") {
                if (auto base = versions->child(*current)) {
                    bundle = Bundle{
                        *root, *base, resolved + "/Versions/" + *current, "framework", "Resources/Info.plist", {}, {}};
                }
            }
        }
        if (!bundle && isRegular(*root, "Info.plist")) {
            bundle = Bundle{*root, *root, resolved, "bundle", "Info.plist", {}, {}};
        }
        if (!bundle) return std::nullopt;

        auto infoParts = splitRelativePath(bundle->infoPlistName);
        std::vector<std::string> infoDir(infoParts->begin(), infoParts->end() - 1);
        if (auto dir = bundle->base.descend(infoDir))
            bundle->infoPlist = dir->readFile(infoParts->back(), maxInfoPlistSize);
        std::optional<std::string> executable = bundle->infoPlist ? bundleExecutable(*bundle->infoPlist) : std::nullopt;
        if (executable) {
            bool appStyle = bundle->kind == "app bundle";
            bundle->executableName = appStyle ? "MacOS/" + *executable : *executable;
            std::optional<Directory> exeDir =
                appStyle ? bundle->base.child("MacOS") : std::optional<Directory>(bundle->base);
            if (exeDir) {
                if (auto file = FileSource::openAt(exeDir->fd(), *executable)) code.file_ = std::move(file);
            }
            code.executablePath_ = bundle->basePath + "/" + bundle->executableName;
        }
        code.bundle_ = std::move(bundle);
    } else if (S_ISREG(st.st_mode)) {
        // The main executable of a bundle is the bundle's code: its signature binds the bundle's
        // Info.plist and resources, which only the bundle gives.
        if (auto bundle = bundleOfMainExecutable(path, st)) return bundle;
        code.file_ = FileSource::open(path, true);
        if (!code.file_) return std::nullopt;
        code.executablePath_ = realPath(path).value_or(path);
    } else {
        return std::nullopt;
    }

    code.readStructure();
    return code;
}

StaticCode StaticCode::fromSource(std::shared_ptr<const DataSource> source, const std::string& path) {
    StaticCode code;
    code.path_ = path;
    code.executablePath_ = path;
    code.file_ = std::move(source);
    code.readStructure();
    return code;
}

void StaticCode::readStructure() {
    if (!file_ || !MachOFile::looksLikeMachO(*file_)) return;
    try {
        MachOFile file = MachOFile::parse(*file_);
        isFat_ = file.isFat;
        for (auto& slice : file.slices) {
            Slice s;
            s.slice = slice;
            if (slice.signatureOffset) {
                try {
                    std::uint64_t size = std::min(slice.signatureSize, maxSignatureSize);
                    auto bytes = file_->read(slice.offset + *slice.signatureOffset, size, maxSignatureSize);
                    if (!bytes) throw FormatError("unreadable signature");
                    s.signature = EmbeddedSignature::parse(*bytes);
                    if (s.signature->cms && !s.signature->cms->empty()) s.cms = CmsSignature::parse(*s.signature->cms);
                } catch (const FormatError& e) {
                    s.signature.reset();
                    s.problem = e.what();
                }
            }
            slices_.push_back(std::move(s));
        }
    } catch (const FormatError& e) {
        malformed_ = true;
        problem_ = e.what();
        slices_.clear();
    }
}

const StaticCode::Slice* StaticCode::preferred() const {
    if (slices_.empty()) return nullptr;
#if defined(__aarch64__)
    constexpr std::uint32_t host = cpu::arm64;
#elif defined(__x86_64__)
    constexpr std::uint32_t host = cpu::x86_64;
#else
    constexpr std::uint32_t host = 0;
#endif
    for (const auto& s : slices_) {
        if (s.slice.cpuType == host) return &s;
    }
    return &slices_.front();
}

bool StaticCode::restrictToArchitecture(const std::string& name) {
    const auto found = std::find_if(slices_.begin(), slices_.end(),
                                    [&](const Slice& s) { return s.slice.architectureName() == name; });
    if (found == slices_.end()) return false;
    Slice kept = std::move(*found);
    slices_.clear();
    slices_.push_back(std::move(kept));
    return true;
}

SigningInformation StaticCode::signingInformation() const {
    SigningInformation info;
    info.mainExecutable = executablePath_;
    std::string machoFormat;
    if (!slices_.empty()) {
        std::string archs;
        for (const auto& s : slices_) archs += (archs.empty() ? "" : " ") + s.slice.architectureName();
        machoFormat = std::string("Mach-O ") + (isFat_ ? "universal" : "thin") + " (" + archs + ")";
    } else {
        machoFormat = "generic";
    }
    info.format = bundle_ ? bundle_->kind + " with " + machoFormat : machoFormat;
    if (bundle_ && bundle_->infoPlist) {
        if (auto list = PropertyList::parse(*bundle_->infoPlist)) {
            if (PropertyList::isDictionary(list->root()))
                info.infoPlistEntries = PropertyList::entries(list->root()).size();
        }
    }
    if (bundle_) {
        if (auto dir = bundle_->base.child("_CodeSignature")) {
            if (auto bytes = dir->readFile("CodeResources", maxSealSize)) {
                if (auto seal = ResourceSeal::parse(*bytes)) {
                    info.sealedResourceFiles = seal->files().size();
                    info.sealedResourceRules = seal->rules().size();
                }
            }
        }
    }

    const Slice* s = preferred();
    if (!s || !s->signature) return info;
    const EmbeddedSignature& sig = *s->signature;
    info.hasSignature = true;
    info.adhoc = sig.isAdhoc();
    const CodeDirectory& best = sig.best();
    info.identifier = best.identifier;
    info.teamID = best.teamID;
    info.unique = best.cdhash();
    info.codeDirectory = best;
    info.codeDirectories = sig.codeDirectories;
    if (s->cms) info.certificates = s->cms->chain();
    if (sig.cms) info.cmsSize = sig.cms->size();
    info.entitlements = sig.entitlementsPropertyList();
    if (const Bytes* reqs = sig.blob(slot::requirements); reqs && reqs->size() >= 12) {
        info.requirementCount = readBig32(reqs->data() + 8);
        info.requirementsSize = reqs->size();
    }
    return info;
}

RequirementContext StaticCode::contextOf(const Slice& s, const TrustSettings& trust) const {
    RequirementContext ctx;
    ctx.trust = trust;
    if (!s.signature) return ctx;
    ctx.identifier = s.signature->primary().identifier;
    for (const auto& cd : s.signature->codeDirectories) ctx.codeDirectoryHashes.push_back(cd.fullHash());
    if (s.cms && !s.signature->isAdhoc()) {
        ctx.chain = s.cms->chain();
        ctx.chainVerified = s.cms->verify(s.signature->primary().bytes);
    }
    return ctx;
}

Validity StaticCode::checkValidity(std::uint32_t flags, const Requirement* requirement,
                                   const TrustSettings& trust) const {
    return checkValidity(flags, requirement, trust, 0);
}

Validity StaticCode::checkValidity(std::uint32_t flags, const Requirement* requirement, const TrustSettings& trust,
                                   int depth) const {
    if (malformed_) return fail(ValidityStatus::invalidSignature, "malformed Mach-O file: " + problem_);
    if (slices_.empty()) return fail(ValidityStatus::notSigned, {});
    std::vector<const Slice*> checked;
    if (flags & validation::checkAllArchitectures) {
        for (const auto& s : slices_) checked.push_back(&s);
    } else {
        checked.push_back(preferred());
    }
    std::vector<SliceOutcome> outcomes(checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const Slice& s = *checked[i];
        if (!s.slice.signatureOffset) return fail(ValidityStatus::notSigned, {});
        if (!s.signature) return fail(ValidityStatus::invalidSignature, "malformed signature: " + s.problem);
        if (Validity v = checkSlice(s, flags, outcomes[i]); !v.ok()) return v;
    }
    if (bundle_ && !(flags & validation::doNotValidateResources)) {
        if (Validity v = checkResources(checked, flags, trust, depth); !v.ok()) return v;
    }
    if (requirement) {
        for (const Slice* s : checked) {
            if (!requirement->isSatisfiedBy(contextOf(*s, trust)))
                return fail(ValidityStatus::requirementUnsatisfied, {});
        }
    }
    return {};
}

Validity StaticCode::checkSlice(const Slice& s, std::uint32_t flags, SliceOutcome& outcome) const {
    const EmbeddedSignature& sig = *s.signature;
    const CodeDirectory& primary = sig.primary();
    const bool strict = flags & validation::strictValidate;
    const std::uint64_t signatureOffset = *s.slice.signatureOffset;

    for (const auto& cd : sig.codeDirectories) {
        if (cd.identifier != primary.identifier || cd.teamID != primary.teamID) {
            return fail(ValidityStatus::invalidSignature, "code directories disagree");
        }
        if ((cd.flags & cdflag::adhoc) != (primary.flags & cdflag::adhoc)) {
            return fail(ValidityStatus::invalidSignature, "code directories disagree");
        }
        if (cd.hasScatter) return fail(ValidityStatus::invalidSignature, "scattered code is not supported");
        if (cd.codeLimit > signatureOffset)
            return fail(ValidityStatus::invalidSignature, "code limit covers the signature");
        if (strict && cd.codeLimit != signatureOffset) {
            return fail(ValidityStatus::invalidSignature, "code limit does not reach the signature");
        }

        // Blobs bound through special slots: requirements, entitlements and any others.
        for (std::uint32_t n = 1; n <= cd.specialSlotCount; ++n) {
            if (n == slot::infoPlist || n == slot::resourceDirectory || n == slot::application) continue;
            ByteSpan stored = *cd.specialSlot(n);
            const Bytes* blob = sig.blob(n);
            if (blob) {
                if (!equalBytes(digestOf(cd.hashType, *blob), stored)) {
                    return fail(ValidityStatus::invalidSignature,
                                "special slot " + std::to_string(n) + " does not match");
                }
            } else if (!allZero(stored)) {
                return fail(ValidityStatus::invalidSignature,
                            "special slot " + std::to_string(n) + " names a missing blob");
            }
        }
        for (const auto& [type, blob] : sig.blobs) {
            if (type == 0 || type >= slot::alternateCodeDirectories) continue;
            auto stored = cd.specialSlot(type);
            if (!stored || allZero(*stored))
                return fail(ValidityStatus::invalidSignature, "a signature blob is not bound");
        }

        // Info.plist: the bundle's file, or a tool's embedded section.
        auto infoSlot = cd.specialSlot(slot::infoPlist);
        bool infoBound = infoSlot && !allZero(*infoSlot);
        if (bundle_) {
            if (!bundle_->infoPlist || !infoBound ||
                !equalBytes(digestOf(cd.hashType, *bundle_->infoPlist), *infoSlot)) {
                return fail(ValidityStatus::invalidInfoPlist, {});
            }
        } else if (infoBound) {
            if (!s.slice.infoPlistOffset) return fail(ValidityStatus::invalidInfoPlist, {});
            auto bytes =
                file_->read(s.slice.offset + *s.slice.infoPlistOffset, s.slice.infoPlistSize, maxInfoPlistSize);
            if (!bytes || !equalBytes(digestOf(cd.hashType, *bytes), *infoSlot)) {
                return fail(ValidityStatus::invalidInfoPlist, {});
            }
        }
        if (!bundle_) {
            auto resourceSlot = cd.specialSlot(slot::resourceDirectory);
            if (resourceSlot && !allZero(*resourceSlot)) {
                return fail(ValidityStatus::resourcesInvalid, "code has no resources but its signature names them");
            }
        }
    }

    if (strict) {
        std::uint64_t end = signatureOffset + s.slice.signatureSize;
        const MachOSegment* linkedit = s.slice.segment("__LINKEDIT");
        if (end != s.slice.size || !linkedit || linkedit->fileOffset + linkedit->fileSize != end) {
            return fail(ValidityStatus::invalidSignature, "data follows the signature");
        }
    }

    if (!(flags & validation::doNotValidateExecutable)) {
        if (Validity v = checkPages(s); !v.ok()) return v;
    }

    if (sig.isAdhoc()) {
        if (sig.cms && !sig.cms->empty())
            return fail(ValidityStatus::invalidSignature, "ad hoc code carries a CMS signature");
        return {};
    }
    if (!s.cms) return fail(ValidityStatus::invalidSignature, "missing or unreadable CMS signature");
    if (!s.cms->verify(primary.bytes))
        return fail(ValidityStatus::invalidSignature, "the CMS signature does not verify");
    outcome.chainVerified = true;
    if (sig.codeDirectories.size() > 1) {
        const auto& attested = s.cms->attestedCdhashes();
        if (!attested) return fail(ValidityStatus::invalidSignature, "alternate code directories are not attested");
        for (const auto& cd : sig.codeDirectories) {
            Bytes hash = cd.cdhash();
            bool found =
                std::any_of(attested->begin(), attested->end(), [&](const Bytes& a) { return equalBytes(a, hash); });
            if (!found) return fail(ValidityStatus::invalidSignature, "a code directory is not attested");
        }
    }
    return {};
}

// Hashes the code pages of a slice once, feeding every code directory, and compares each
// page with its slot.
Validity StaticCode::checkPages(const Slice& s) const {
    struct Running {
        const CodeDirectory* cd;
        Digester digester;
        std::uint64_t pageSize;  // 0: one page of the whole code
        std::uint64_t inPage = 0;
        std::uint32_t page = 0;
        bool mismatch = false;
    };
    std::vector<Running> running;
    std::uint64_t limit = 0;
    for (const auto& cd : s.signature->codeDirectories) {
        running.push_back(Running{&cd, Digester(cd.hashType), cd.pageSize()});
        limit = std::max(limit, cd.codeLimit);
    }
    std::uint64_t position = 0;
    bool ok = streamRange(*file_, s.slice.offset, limit, [&](ByteSpan chunk) {
        for (auto& r : running) {
            if (r.mismatch || position >= r.cd->codeLimit) continue;
            ByteSpan mine = chunk.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), r.cd->codeLimit - position)));
            while (!mine.empty()) {
                std::uint64_t room = r.pageSize ? r.pageSize - r.inPage : mine.size();
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, mine.size()));
                r.digester.update(mine.first(take));
                r.inPage += take;
                mine = mine.subspan(take);
                if (r.pageSize && r.inPage == r.pageSize) {
                    if (!equalBytes(r.digester.finish(), r.cd->codeSlot(r.page))) r.mismatch = true;
                    ++r.page;
                    r.inPage = 0;
                    if (r.mismatch) break;
                }
            }
        }
        position += chunk.size();
    });
    if (!ok) return fail(ValidityStatus::invalidSignature, "the code could not be read");
    for (auto& r : running) {
        if (!r.mismatch && r.inPage > 0) {
            if (!equalBytes(r.digester.finish(), r.cd->codeSlot(r.page))) r.mismatch = true;
            ++r.page;
        }
        if (r.mismatch || r.page != r.cd->codeSlotCount) {
            return fail(ValidityStatus::invalidSignature, "a code page does not match its hash");
        }
    }
    return {};
}

Validity StaticCode::checkResources(const std::vector<const Slice*>& checked, std::uint32_t flags,
                                    const TrustSettings& trust, int depth) const {
    const bool strict = flags & validation::strictValidate;
    std::optional<Bytes> sealBytes;
    if (auto dir = bundle_->base.child("_CodeSignature")) sealBytes = dir->readFile("CodeResources", maxSealSize);
    for (const Slice* s : checked) {
        for (const auto& cd : s->signature->codeDirectories) {
            auto stored = cd.specialSlot(slot::resourceDirectory);
            if (!stored || allZero(*stored))
                return fail(ValidityStatus::resourcesInvalid, "the resource seal is not bound");
            if (!sealBytes) return fail(ValidityStatus::resourcesInvalid, "the resource seal is missing");
            if (!equalBytes(digestOf(cd.hashType, *sealBytes), *stored)) {
                return fail(ValidityStatus::resourcesInvalid, "the resource seal was modified");
            }
        }
    }
    auto seal = ResourceSeal::parse(*sealBytes);
    if (!seal) return fail(ValidityStatus::resourcesInvalid, "the resource seal is obsolete or malformed");

    if (strict && bundle_->kind == "app bundle") {
        auto names = bundle_->root.list();
        if (!names) return fail(ValidityStatus::resourcesInvalid, "unreadable bundle");
        for (const auto& name : *names) {
            if (name != "Contents")
                return fail(ValidityStatus::resourcesInvalid, "unsealed contents present in the bundle root");
        }
    }

    SealCheck check;
    check.strict = strict;
    check.exempt = {bundle_->executableName, bundle_->infoPlistName};
    bool nestedFailed = false;
    check.nested = [&](const std::string& absolutePath, const SealedResource& entry) {
        bool ok = nestedMatches(absolutePath, entry, flags, trust, depth);
        nestedFailed = nestedFailed || !ok;
        return ok;
    };
    if (auto problem = checkSeal(bundle_->base, bundle_->basePath, *seal, check)) {
        return fail(nestedFailed ? ValidityStatus::nestedCodeInvalid : ValidityStatus::resourcesInvalid, *problem);
    }
    return {};
}

bool StaticCode::nestedMatches(const std::string& absolutePath, const SealedResource& entry, std::uint32_t flags,
                               const TrustSettings& trust, int depth) const {
    if (depth + 1 > maxNesting) return false;
    auto nested = StaticCode::create(absolutePath);
    if (!nested) return false;
    if (flags & validation::checkNestedCode) {
        if (!nested->checkValidity(flags, nullptr, trust, depth + 1).ok()) return false;
    }
    if (entry.cdhash) {
        for (const auto& s : nested->slices_) {
            if (!s.signature) continue;
            for (const auto& cd : s.signature->codeDirectories) {
                Bytes full = cd.fullHash();
                if (entry.cdhash->size() <= full.size() && entry.cdhash->size() >= 20 &&
                    equalBytes(ByteSpan(full).first(entry.cdhash->size()), *entry.cdhash)) {
                    return true;
                }
            }
        }
        return false;
    }
    if (entry.requirement) {
        auto requirement = Requirement::parse(*entry.requirement);
        const Slice* s = nested->preferred();
        if (!requirement || !s || !s->signature) return false;
        return requirement->isSatisfiedBy(nested->contextOf(*s, trust));
    }
    return false;
}

}  // namespace sorvanto::platform::codesign
