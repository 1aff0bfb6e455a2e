#pragma once
// Findings as the Protection review lists them: findings of one item merged, and the result item
// of a finding with its evidence bound to the current revisions of its files.

#include <vector>

#include "model/CleanItem.h"
#include "modules/protection/engine/ThreatFinding.h"

namespace sorvanto::ThreatItems {

// Findings with the same key (the normalised first path, else the subject, else the name) become
// one, at the place the key was first seen: the first finding's fields, the later ones' matches
// it lacks (in order), and a later note when it has none. Then a finding whose files all equal or
// lie below another finding's files is taken into that one the same way (of two that hold each
// other, into the first): one file is one threat.
std::vector<ThreatFinding> merged(const std::vector<ThreatFinding>& findings);

// The review item of a finding: identifier "threat:" or "suspicious:" and the first path (else
// the subject, else the name), detail, tags, size, action and evidence.
CleanItem item(const ThreatFinding& finding);

}  // namespace sorvanto::ThreatItems
