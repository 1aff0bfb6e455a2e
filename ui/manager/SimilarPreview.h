#pragma once
// The large preview of the focused similar picture: the assessment sentence built from the
// scan's tags, and the fact rows of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "ui/manager/ImageFacts.h"

namespace sorvanto::SimilarPreview {

// "Recommended to keep" or "Also a good shot", "Visual flaws: Blurry, Noisy", "Identical copy",
// joined by " · "; none when the item carries none of those tags.
std::optional<std::string> assessment(const CleanItem& item);

struct FactRow {
    std::string label;
    std::string value;
    bool operator==(const FactRow&) const = default;
};
// One row, or none when the value is absent or empty.
std::optional<FactRow> fact(const std::string& label, const std::optional<std::string>& value);
// The rows in their fixed order; the size is the item's, so it is always present.
std::vector<FactRow> factRows(const ImageFacts& facts, std::int64_t size);

// The image file of an item: its first path, or the empty path.
std::string imagePath(const CleanItem& item);

}  // namespace sorvanto::SimilarPreview
