#pragma once
// Where the slim scroll indicator of an overlay scroll view sits, from the viewport height, the
// measured content height and the scroll offset.

namespace sorvanto {

struct OverlayIndicator {
    struct Insets {
        double top = 12;
        double bottom = 12;
        double trailing = 19;
        bool operator==(const Insets&) const = default;
    };

    bool visible = false;
    double trackLength = 0;  // the track runs from the top inset down this far
    double thumbLength = 0;
    double thumbOffset = 0;  // from the track's top to the thumb's top
    double progress = 0;     // 0 at the top, 1 at the bottom

    bool operator==(const OverlayIndicator&) const = default;

    // The indicator for a viewport of height `viewport` showing content of height
    // `contentHeight` scrolled down by `offset` (negative when pulled past the top). Drawn only
    // when the content is more than 1 point taller than the viewport and the track is longer
    // than 40 points; the thumb is never shorter than 36 points and always fits the track.
    static OverlayIndicator compute(double viewport, double contentHeight, double offset, const Insets& insets);
};

}  // namespace sorvanto
