#pragma once
// Where the bubbles of one folder go: circles packed tightly around the first (largest) one,
// then scaled into the view, and the folder's children turned into at most 25 bubbles (the 24
// largest and one for everything smaller).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/records/SpaceNode.h"

namespace sorvanto::CirclePacking {

struct Circle {
    double x = 0;
    double y = 0;
    double radius = 0;

    bool operator==(const Circle&) const = default;
};

// One circle per radius, in input order, centred in a plane whose origin is the centre of the
// largest. Each further circle goes to the free place nearest the origin among 36 angles around
// every circle already placed; when none of those is free it goes to the candidate that overlaps
// least, so one crowded circle never throws the whole packing out of scale.
std::vector<Circle> pack(const std::vector<double>& radii, double padding);

// The circles scaled and moved so that their bounding box sits centred in width x height with
// at least `margin` on the limiting axis.
std::vector<Circle> fit(const std::vector<Circle>& circles, double width, double height, double margin);

}  // namespace sorvanto::CirclePacking

namespace sorvanto::BubbleMap {

inline constexpr const char* kSmallerID = "smaller";
inline constexpr std::size_t kMostChildren = 24;

struct Entry {
    std::string id;                   // the child's path, or "smaller"
    std::shared_ptr<SpaceNode> node;  // none for the smaller-items bubble
    std::string title;
    std::int64_t size = 0;
    CirclePacking::Circle circle;
};

// The bubbles of `node`'s children in a view of width x height; empty when there is nothing.
std::vector<Entry> bubbles(const SpaceNode& node, double width, double height);

}  // namespace sorvanto::BubbleMap
