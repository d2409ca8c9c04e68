#pragma once

#include <string>

#include "platform/drawing.h"

namespace hushwick::linux_platform {

// Writes an image's drawing as a small SVG document, in points, for a tray host that recolours
// symbolic icons to the panel's own foreground colour. Such hosts override every fill colour of
// the file but leave strokes and masks alone, so everything becomes a filled shape: round-capped
// line strokes turn into their outlines, and what a clearing operation erases becomes a clip of
// the shapes drawn before it. Empty when the image draws nothing.
std::string svgDocument(const Image& image);

}  // namespace hushwick::linux_platform
