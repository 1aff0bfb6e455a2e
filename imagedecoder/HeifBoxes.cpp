/*
 * Walks the item boxes of a HEIF container with bounds-checked big-endian reads, then works out
 * from them which canvases decoding the primary image will need. readItems loads the `meta` box
 * into the caller's buffer, gathers the items in one pass and applies their properties afterwards.
 * The Items it returns still point into that buffer (`idat`), so the buffer must outlive the call
 * of plan(). When `tooMany` is set the lists stop part way and say nothing reliable about the
 * picture. plan() recurses from the primary item, and a plan with no size means the size could not
 * be learned; asPlanned() later holds the decoded picture against it.
 */
#include "imagedecoder/HeifBoxes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace sorvanto::ImageDecoder::HeifBoxes {

namespace {

// Sums of lengths from the file are kept from wrapping round to a small one.
constexpr std::uint64_t kSaturated = UINT64_MAX / 8;

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    // The test subtracts where a sum could wrap, and the inner min keeps that subtraction from
    // going below zero.
    return a > kSaturated - std::min(b, kSaturated) ? kSaturated : a + b;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    // A product may fit in 64 bits and still pass the bound: two sides of 2^32 - 1 multiply to
    // just under 2^64, well above 2^61 - 1, and come back as kSaturated.
    return __builtin_mul_overflow(a, b, &product) || product > kSaturated ? kSaturated : product;
}

// Needs at least four characters, which is not checked. The first one lands in the top byte, as in
// Bytes::fourcc, so the two compare directly: "meta" is 0x6D657461. The cast through unsigned char
// keeps a character above 0x7F from spreading its sign over the others.
constexpr std::uint32_t fourcc(std::string_view text) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// A view into the buffer being walked, not a copy: it is valid as long as that buffer is neither
// freed nor resized.
struct HeifBox {
    std::uint32_t type = 0;
    Bytes body;  // the box's contents after its header
};

// The next box of `within`; nothing at the end or when the box runs past its container.
std::optional<HeifBox> nextHeifBox(Bytes& within) {
    // A caller's loop ends on the first nothing, whether the container is used up or the box is
    // malformed; a header cut short also leaves `within.ok` false, while a wrong size does not.
    if (!within.left()) return std::nullopt;
    const std::size_t start = within.at;
    std::uint64_t size = within.read(4);
    const std::uint32_t type = within.fourcc();
    // A size of 1 says that the real size follows the type in eight bytes; a size of 0 says that
    // the box fills the rest of its container. The header is therefore 8 or 16 bytes long, and a
    // box of size 24 has a body of 16 or 8.
    if (size == 1) size = within.read(8);
    if (size == 0) size = within.size - start;
    const std::size_t header = within.at - start;
    // A size below the header's own length would make the body's length wrap, and could leave the
    // cursor standing still or moving back.
    if (!within.ok || size < header || size > within.size - start) return std::nullopt;
    HeifBox box{type, Bytes{within.data + within.at, static_cast<std::size_t>(size - header)}};
    within.at = start + static_cast<std::size_t>(size);
    return box;
}

// Reads the first `meta` box at the top level of the file into `meta`; false when there is none
// within the first boxes, or it is too large, or the file ends inside it.
bool readMetaBox(int fd, std::int64_t fileSize, std::vector<std::uint8_t>& meta) {
    std::int64_t at = 0;
    // At most 64 boxes are looked at, so a file made of tiny boxes costs a bounded number of
    // reads. Each step moves on by at least 8 bytes.
    for (int boxes = 0; boxes < 64 && at + 8 <= fileSize; ++boxes) {
        // Sixteen bytes hold the longest header read here: size, type and the eight-byte size.
        // Near the end of the file 8 may be enough, and `header.ok` catches a long size that was
        // cut off.
        std::uint8_t head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, at);
        if (got < 8) return false;
        Bytes header{head, static_cast<std::size_t>(got)};
        std::uint64_t size = header.read(4);
        const std::uint32_t type = header.fourcc();
        if (size == 1) size = header.read(8);
        if (size == 0) size = static_cast<std::uint64_t>(fileSize - at);
        if (!header.ok || size < 8 || size > static_cast<std::uint64_t>(fileSize - at)) return false;
        if (type == fourcc("meta")) {
            if (size > kMaxMeta) return false;
            // The box is kept with its header, because readItems parses it again through
            // nextHeifBox. A size of 0 still fits there: it then means the whole buffer, which is
            // what was read.
            meta.resize(static_cast<std::size_t>(size));
            std::size_t read = 0;
            // pread may hand back less than asked, so the rest is asked for from where it stopped;
            // an end of file here means that the file became shorter than `fileSize`.
            while (read < meta.size()) {
                const ssize_t n =
                    ::pread(fd, meta.data() + read, meta.size() - read, at + static_cast<std::int64_t>(read));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                read += static_cast<std::size_t>(n);
            }
            return true;
        }
        at += static_cast<std::int64_t>(size);
    }
    return false;
}

// The text of an `auxC` property: the auxiliary image's kind.
bool namesAlpha(Bytes body) {
    body.read(4);  // version and flags
    if (!body.ok) return false;
    const auto* start = reinterpret_cast<const char*>(body.data + body.at);
    // The text is bounded by the body, so a kind without its closing zero is taken up to the end
    // of the property and nothing past it is read.
    const std::string_view rest(start, body.size - body.at);
    const std::string_view kind = rest.substr(0, rest.find('\0'));
    return kind == "urn:mpeg:hevc:2015:auxid:1" || kind == "urn:mpeg:avc:2015:auxid:1" ||
           kind == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

}  // namespace

std::uint64_t Bytes::read(int count) {
    // Some `iloc` fields may be declared zero bytes wide. Reading one gives 0 and leaves `ok`
    // alone, even at the end of the data.
    if (count == 0) return 0;
    // Once a read fails, all later ones of one byte or more fail too, so callers can read several
    // fields in a row and test `ok` once before using them. A failed read does not move the
    // cursor.
    if (!ok || at > size || size - at < static_cast<std::size_t>(count)) {
        ok = false;
        return 0;
    }
    std::uint64_t value = 0;
    // The first byte ends up highest: 01 02 gives 258.
    for (int k = 0; k < count; ++k) value = (value << 8) | data[at++];
    return value;
}

// Gives 0 past the end, which equals none of the types compared in this code.
std::uint32_t Bytes::fourcc() { return static_cast<std::uint32_t>(read(4)); }

std::optional<Items> readItems(int fd, std::int64_t fileSize, std::vector<std::uint8_t>& meta) {
    if (!readMetaBox(fd, fileSize, meta)) return std::nullopt;
    // Nothing is copied out of `meta` from here on: boxes, properties and `idat` are views into
    // it, so it must not be resized while they are in use.
    Bytes whole{meta.data(), meta.size()};
    auto metaBox = nextHeifBox(whole);
    if (!metaBox) return std::nullopt;
    Bytes body = metaBox->body;
    body.read(4);  // version and flags
    Items found;
    // An item is made once for each id met, up to the bound.
    const auto item = [&](std::uint32_t id) -> Item* {
        // Null comes back only with `tooMany` set, which is why callers return `found` at once on
        // null. The pointers stay good while more items are added, since a std::map does not move
        // its elements.
        if (const auto known = found.items.find(id); known != found.items.end()) return &known->second;
        if (found.items.size() >= kMaxItems) {
            found.tooMany = true;
            return nullptr;
        }
        return &found.items[id];
    };
    // Of each kind of box the first counts, as in the decoder.
    bool seenPitm = false, seenIinf = false, seenIloc = false, seenIref = false, seenIprp = false, seenIdat = false;
    // Properties and associations are collected apart and joined after the walk, because an
    // association may be read before the property it names.
    std::vector<HeifBox> properties;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> associations;  // item id, property index
    std::size_t references = 0;
    while (auto box = nextHeifBox(body)) {
        Bytes b = box->body;
        if (box->type == fourcc("pitm") && !seenPitm) {
            seenPitm = true;
            const auto version = b.read(1);
            b.read(3);
            found.primary = static_cast<std::uint32_t>(b.read(version == 0 ? 2 : 4));
        } else if (box->type == fourcc("iinf") && !seenIinf) {
            seenIinf = true;
            const auto version = b.read(1);
            b.read(3);
            // The declared count of entries is passed over: the boxes really present decide how
            // many are read.
            b.read(version == 0 ? 2 : 4);
            while (auto entry = nextHeifBox(b)) {
                if (entry->type != fourcc("infe")) continue;
                Bytes e = entry->body;
                const auto entryVersion = e.read(1);
                e.read(3);
                // Entries before version 2 carry no four-character item type, so they leave the
                // item untyped.
                if (entryVersion < 2) continue;
                const auto id = static_cast<std::uint32_t>(e.read(entryVersion == 2 ? 2 : 4));
                e.read(2);
                const std::uint32_t itemType = e.fourcc();
                // `e` is a copy with its own `ok`: an entry that ends early is left out without
                // failing the whole container.
                if (!e.ok) continue;
                Item* it = item(id);
                if (!it) return found;
                if (!it->typed) {
                    it->typed = true;
                    it->type = itemType;
                }
            }
        } else if (box->type == fourcc("iloc") && !seenIloc) {
            seenIloc = true;
            const auto version = b.read(1);
            b.read(3);
            const auto sizes = b.read(2);
            // Four widths in bytes, packed four bits each: 0x4480 means offsets of 4, lengths of
            // 4, a base of 8 and no index. The last one has a meaning only in versions 1 and 2.
            const int offsetSize = static_cast<int>(sizes >> 12);
            const int lengthSize = static_cast<int>((sizes >> 8) & 0xF);
            const int baseSize = static_cast<int>((sizes >> 4) & 0xF);
            const int indexSize = (version == 1 || version == 2) ? static_cast<int>(sizes & 0xF) : 0;
            const auto count = b.read(version < 2 ? 2 : 4);
            // The count comes from the file and may be in the billions; `b.ok` ends the loop where
            // the bytes do, since each entry takes at least six of them.
            for (std::uint64_t k = 0; k < count && b.ok; ++k) {
                const auto id = static_cast<std::uint32_t>(b.read(version < 2 ? 2 : 4));
                int method = 0;
                if (version == 1 || version == 2) method = static_cast<int>(b.read(2) & 0xF);
                b.read(2);
                const auto base = b.read(baseSize);
                const auto extents = b.read(2);
                if (!b.ok) break;
                Item* it = item(id);
                if (!it) return found;
                // A second entry of the same item is read past, not kept.
                const bool keep = !it->located;
                if (keep) {
                    it->located = true;
                    it->method = method;
                }
                // Extents of no bytes read nothing: past the ones kept, the rest are the same.
                const bool empty = indexSize + offsetSize + lengthSize == 0;
                // Extents beyond the kept ones must still be read when they have bytes, both to
                // add their lengths and to bring the cursor to the next entry.
                for (std::uint64_t x = 0; x < extents && b.ok && !(empty && x >= kMaxExtents); ++x) {
                    b.read(indexSize);
                    const auto offset = b.read(offsetSize);
                    const auto length = b.read(lengthSize);
                    if (keep && it->extents.size() < kMaxExtents) it->extents.emplace_back(base + offset, length);
                    // A length of 0 reaches to the end of the file (or of `idat`, which lies inside it).
                    if (keep)
                        it->dataLength = plus(it->dataLength, length ? length : static_cast<std::uint64_t>(fileSize));
                }
                // The loop stopped at kMaxExtents, so its partial sum is replaced by the full one:
                // 1,000 such extents in a file of 2,000,000 bytes count as 2,000,000,000 bytes.
                if (keep && empty && extents > kMaxExtents) {
                    it->dataLength = times(extents, static_cast<std::uint64_t>(fileSize));
                }
            }
        } else if (box->type == fourcc("iref") && !seenIref) {
            seenIref = true;
            const auto version = b.read(1);
            b.read(3);
            while (auto reference = nextHeifBox(b)) {
                const bool derived = reference->type == fourcc("dimg");
                const bool auxiliary = reference->type == fourcc("auxl");
                if (!derived && !auxiliary) continue;
                Bytes r = reference->body;
                const auto from = static_cast<std::uint32_t>(r.read(version == 0 ? 2 : 4));
                const auto count = r.read(2);
                if (!r.ok) continue;
                Item* it = item(from);
                if (!it) return found;
                // Only the first reference of a kind from an item counts.
                if (derived ? it->hasParts : it->hasAux) continue;
                // Tested before the list is reserved, so the count in the file cannot ask for
                // memory beyond the bound: with 60,000 ids held, a reference of 6,000 more is
                // turned down.
                if (references + count > kMaxReferences) {
                    found.tooMany = true;
                    return found;
                }
                std::vector<std::uint32_t> to;
                to.reserve(static_cast<std::size_t>(count));
                for (std::uint64_t k = 0; k < count && r.ok; ++k) {
                    to.push_back(static_cast<std::uint32_t>(r.read(version == 0 ? 2 : 4)));
                }
                // A list that ends early is dropped before its flag is set, so a later complete
                // reference of the same kind can still count.
                if (!r.ok) continue;
                references += to.size();
                (derived ? it->hasParts : it->hasAux) = true;
                (derived ? it->parts : it->auxOf) = std::move(to);
            }
        } else if (box->type == fourcc("iprp") && !seenIprp) {
            seenIprp = true;
            bool seenIpco = false;
            bool seenIpma = false;
            while (auto child = nextHeifBox(b)) {
                Bytes c = child->body;
                if (child->type == fourcc("ipco") && !seenIpco) {
                    seenIpco = true;
                    while (auto property = nextHeifBox(c)) {
                        if (properties.size() >= kMaxProperties) {
                            found.tooMany = true;
                            return found;
                        }
                        // Properties of kinds not used here are kept too: associations name them
                        // by position, and leaving one out would shift all that follow.
                        properties.push_back(*property);
                    }
                } else if (child->type == fourcc("ipma") && !seenIpma) {
                    seenIpma = true;
                    const auto version = c.read(1);
                    const auto flags = c.read(3);
                    const auto count = c.read(4);
                    for (std::uint64_t k = 0; k < count && c.ok; ++k) {
                        const auto id = static_cast<std::uint32_t>(c.read(version < 1 ? 2 : 4));
                        const auto n = c.read(1);
                        if (!c.ok) break;
                        Item* it = item(id);
                        if (!it) return found;
                        // The first entry of an item counts.
                        const bool first = !it->associated;
                        it->associated = true;
                        for (std::uint64_t x = 0; x < n && c.ok; ++x) {
                            // The top bit of an association is a flag, not part of the index, and
                            // is masked off below: 0x83 names property 3, as does 0x8003 in the
                            // two-byte form.
                            const auto value = c.read((flags & 1) ? 2 : 1);
                            // Values of a repeated entry are read but not kept, so that the cursor
                            // reaches the next item's entry.
                            if (!first || !c.ok) continue;
                            if (associations.size() >= kMaxAssociations) {
                                found.tooMany = true;
                                return found;
                            }
                            associations.emplace_back(
                                id, static_cast<std::uint32_t>(value & ((flags & 1) ? 0x7FFF : 0x7F)));
                        }
                    }
                }
            }
        } else if (box->type == fourcc("idat") && !seenIdat) {
            seenIdat = true;
            found.idat = b;
        }
        // Reached when a field of the box itself ran past its end; damage inside a nested box is
        // met by the loops above.
        if (!b.ok) return std::nullopt;
    }
    for (const auto& [id, it] : found.items) {
        if (it.type == fourcc("Exif") || it.type == fourcc("mime")) {
            found.metadataBytes = plus(found.metadataBytes, it.dataLength);
        }
    }
    for (const auto& [id, index] : associations) {
        // Indices count from 1, and 0 stands for no property: index 3 is properties[2].
        if (index == 0 || index > properties.size()) continue;
        const HeifBox& property = properties[index - 1];
        // A copy, because several items may share one property and each must read it from its
        // start.
        Bytes p = property.body;
        if (property.type == fourcc("ispe")) {
            p.read(4);
            const auto width = static_cast<std::uint32_t>(p.read(4));
            const auto height = static_cast<std::uint32_t>(p.read(4));
            if (!p.ok) continue;
            Item* it = item(id);
            if (!it) return found;
            // The sides are widened separately, so 4000 x 100 and 100 x 3000 together give 4000 x
            // 3000, at least as large as either.
            it->ispe = it->ispe ? std::make_pair(std::max(it->ispe->first, width), std::max(it->ispe->second, height))
                                : std::make_pair(width, height);
        } else if (property.type == fourcc("irot")) {
            const auto angle = p.read(1) & 3;
            if (!p.ok) continue;
            Item* it = item(id);
            if (!it) return found;
            // Only 90 and 270 degrees swap the sides, and a second such turn swaps them back.
            if (angle & 1) it->quarterTurned = !it->quarterTurned;
        } else if (property.type == fourcc("clap")) {
            Item* it = item(id);
            if (!it) return found;
            it->cropped = true;
        } else if (property.type == fourcc("auxC") && namesAlpha(p)) {
            Item* it = item(id);
            if (!it) return found;
            it->alphaAux = true;
        }
    }
    return found;
}

namespace {

// The first bytes (at most 64) of an item's data.
std::vector<std::uint8_t> itemHead(int fd, const Items& items, const Item& item) {
    std::vector<std::uint8_t> head;
    for (const auto& [offset, length] : item.extents) {
        // The loop leaves at 64 bytes, so the subtraction cannot wrap. Short extents are joined:
        // three of 4 bytes give a head of 12.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 64 - head.size()));
        if (item.method == 1) {
            // The offset is checked first, so that the subtraction in the second test cannot wrap;
            // an empty head then makes the grid or overlay unknown in Planner::of.
            if (offset > items.idat.size || want > items.idat.size - offset) return {};
            head.insert(head.end(), items.idat.data + offset, items.idat.data + offset + want);
        } else if (item.method == 0) {
            const std::size_t at = head.size();
            head.resize(at + want);
            if (::pread(fd, head.data() + at, want, static_cast<off_t>(offset)) != static_cast<ssize_t>(want))
                return {};
        } else {
            return {};
        }
        if (head.size() >= 64) break;
    }
    return head;
}

std::uint64_t area(std::uint64_t width, std::uint64_t height) { return times(width, height); }

// Walks the tree of images below one item. `alphas` must be filled before of() is called, and
// `visits` counts over the whole walk, not for one branch.
struct Planner {
    int fd;
    const Items& items;
    std::multimap<std::uint32_t, std::uint32_t> alphas;  // image id, its alpha plane's id
    std::size_t visits = 0;

    // Returns an empty Plan for whatever cannot be sized, and one unknown part or alpha plane
    // makes everything above it unknown. References that form a circle end this way too: an item
    // that is its own alpha plane recurses until `depth` is 5, and the emptiness travels back up.
    Plan of(std::uint32_t id, int depth) {
        // Images made of images made of images are no camera's; every visit is bounded too, so
        // that a grid whose parts each have a grid of an alpha plane cannot multiply the work.
        if (depth > 4 || ++visits > 2 * kMaxReferences) return {};
        const auto found = items.items.find(id);
        if (found == items.items.end() || !found->second.typed) return {};
        const Item& item = found->second;
        Plan plan;
        plan.largestData = item.dataLength;
        if (item.type == fourcc("grid") || item.type == fourcc("iovl")) {
            const auto head = itemHead(fd, items, item);
            Bytes data{head.data(), head.size()};
            data.read(1);
            // Bit 0 of the flags chooses sides of four bytes over two. The longest head needed is
            // an overlay's, 1 + 1 + 8 + 4 + 4 = 18 bytes, within the 64 that itemHead gives.
            const bool wide = data.read(1) & 1;
            if (item.type == fourcc("grid")) {
                data.read(2);  // rows and columns less one
            } else {
                data.read(8);  // the background colour
            }
            plan.width = data.read(wide ? 4 : 2);
            plan.height = data.read(wide ? 4 : 2);
            if (!data.ok || item.parts.empty()) return {};
            plan.composite = true;
            for (const auto part : item.parts) {
                const Plan partPlan = of(part, depth + 1);
                // A composite inside a composite is refused, also when an `iden` item stands
                // between them, since that one takes over the flag of the image it shows. For a
                // 4032 x 3024 grid of 512 x 512 tiles, `largestPart` is 262,144 pixels, or 524,288
                // when each tile has an alpha plane of its size.
                if (!partPlan.known() || partPlan.composite) return {};
                // A part is decoded (with its own alpha plane) and laid on the canvas one at a time.
                plan.largestPart =
                    std::max({plan.largestPart, plus(area(partPlan.width, partPlan.height), partPlan.alphaPixels),
                              partPlan.largestPart});
                plan.largestCanvas = std::max(plan.largestCanvas, partPlan.largestCanvas);
                plan.longestSide = std::max(plan.longestSide, partPlan.longestSide);
                plan.largestData = std::max(plan.largestData, partPlan.largestData);
            }
            plan.quarterTurned = item.quarterTurned;
            plan.cropped = item.cropped;
        } else if (item.type == fourcc("iden")) {
            if (item.parts.size() != 1) return {};
            // Kept aside because the plan of the shown image replaces this one whole in the next
            // step.
            const std::uint64_t ownData = plan.largestData;
            plan = of(item.parts.front(), depth + 1);
            if (!plan.known()) return {};
            plan.largestData = std::max(plan.largestData, ownData);
            // Its own turn and crop follow the ones of the image it shows.
            plan.quarterTurned = plan.quarterTurned != item.quarterTurned;
            plan.cropped = plan.cropped || item.cropped;
        } else if (item.ispe) {
            plan.width = item.ispe->first;
            plan.height = item.ispe->second;
            plan.quarterTurned = item.quarterTurned;
            plan.cropped = item.cropped;
        } else {
            // A coded image without `ispe` may decode at any size its stream says, so nothing can
            // be planned for it.
            return {};
        }
        // The decoder decodes an image's alpha plane with it, at the alpha image's own size.
        const auto [first, last] = alphas.equal_range(id);
        for (auto alpha = first; alpha != last; ++alpha) {
            const Plan alphaPlan = of(alpha->second, depth + 1);
            if (!alphaPlan.known()) return {};
            // Of several alpha planes the largest counts, not their sum; an alpha plane's own
            // alpha pixels are added to it.
            plan.alphaPixels =
                std::max(plan.alphaPixels, plus(area(alphaPlan.width, alphaPlan.height), alphaPlan.alphaPixels));
            plan.largestPart = std::max(plan.largestPart, alphaPlan.largestPart);
            plan.largestCanvas = std::max(plan.largestCanvas, alphaPlan.largestCanvas);
            plan.longestSide = std::max(plan.longestSide, alphaPlan.longestSide);
            plan.largestData = std::max(plan.largestData, alphaPlan.largestData);
        }
        // Done last, so that the image's own canvas is weighed against those of its parts and
        // alpha planes.
        plan.largestCanvas = std::max(plan.largestCanvas, area(plan.width, plan.height));
        plan.longestSide = std::max({plan.longestSide, plan.width, plan.height});
        return plan;
    }
};

}  // namespace

Plan plan(int fd, const Items& items) {
    Planner planner{fd, items, {}, 0};
    for (const auto& [id, item] : items.items) {
        // An auxiliary image counts only with both an alpha property and an `auxl` reference. The
        // reference runs from the plane to its image; the map turns it round, so that of() can
        // look planes up by image.
        if (!item.alphaAux || !item.hasAux) continue;
        for (const auto master : item.auxOf) planner.alphas.emplace(master, id);
    }
    return planner.of(items.primary, 0);
}

bool asPlanned(const Plan& plan, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t wide = plan.quarterTurned ? plan.height : plan.width;
    const std::uint64_t high = plan.quarterTurned ? plan.width : plan.height;
    // Without this an empty picture would pass the cropped test below, which sets no lower bound.
    if (width == 0 || height == 0) return false;
    // The size of the crop was never read, so the canvas is just an upper bound. Uncropped, a plan
    // of 4032 x 3024 with a quarter turn accepts 3024 x 4032 and nothing else.
    if (plan.cropped) return width <= wide && height <= high;
    return width == wide && height == high;
}

}  // namespace sorvanto::ImageDecoder::HeifBoxes
