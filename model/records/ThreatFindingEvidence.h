#pragma once
// Binds a threat finding to the exact state of its files at scan time, so that every later action
// can prove it acts on the very files that were judged.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

struct ThreatFindingEvidence {
    // One measured revision of a file or folder of the item.
    struct FileProof {
        // The path as the item lists it.
        std::string path;
        // The measured revision of the tree at that path.
        std::string revision;

        bool operator==(const FileProof&) const = default;

        std::size_t hash() const { return hashFields(path, revision); }
    };

    // Why the item was flagged.
    std::string reason;
    // One line on the code signature, for display.
    std::string signatureStatus;
    // One proof per file or folder of the item, in the item's path order.
    std::vector<FileProof> files;
    // What a setting threat is about, when the item has no files.
    std::optional<std::string> subject;

    bool operator==(const ThreatFindingEvidence&) const = default;

    // Both texts, the file count and each proof, then the subject's presence and text.
    std::size_t hash() const;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::ThreatFindingEvidence::FileProof);
SORVANTO_STD_HASH(sorvanto::ThreatFindingEvidence);

inline std::size_t sorvanto::ThreatFindingEvidence::hash() const {
    return hashFields(reason, signatureStatus, files, subject);
}
