// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "linux/system/private_folder.h"
#include "platform/drawing.h"

namespace hushwick::linux_platform {

// Writes an image's drawing as a small SVG document, in points, for tray hosts. Everything
// becomes a filled shape (round-capped line strokes turn into their outlines), and what a
// clearing operation erases is cut out of the shapes drawn before it, in their geometry: hosts
// recolour fills and nothing else, and some renderers (Qt's) ignore clips and masks altogether.
// A template image is painted in `currentColor` with the `ColorScheme-Text` class of a
// `current-color-scheme` stylesheet, which desktops that follow a colour scheme replace with
// their text colour; hosts of GTK symbolic icons override the fill itself. Empty when the image
// draws nothing.
std::string svgDocument(const Image& image);

// The installed names of the menu-bar icon's template pictures, one per state outside a call:
// "io.hushwick.Hushwick-live-symbolic", "io.hushwick.Hushwick-muted-symbolic",
// "io.hushwick.Hushwick-live-disconnected-symbolic" and
// "io.hushwick.Hushwick-muted-disconnected-symbolic".
std::string symbolicIconName(bool muted, bool connected);

// Writes the four template pictures as "<name>.svg" into `folder` (which must exist): what is
// installed under share/icons/hicolor/symbolic/apps, and what the tray serves from its own icon
// theme folder. Each file is written whole and never through a link (see PrivateFolder).
// nullopt once all are written, else which file failed and why.
std::optional<std::string> writeSymbolicIcons(const std::string& folder);
std::optional<std::string> writeSymbolicIcons(const PrivateFolder& folder);

}  // namespace hushwick::linux_platform
