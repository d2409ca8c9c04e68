// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "platform/drawing.h"

namespace hushwick::LuchadorArt {

// The three inputs of the menu-bar icon: what names the picture, so that a shell can tell two
// pictures apart (or pick one it installed) without drawing either.
struct IconKey {
  bool muted = false;
  bool connected = false;
  std::optional<Color> tint;
  friend bool operator==(const IconKey&, const IconKey&) = default;
};

// The menu-bar icon: a luchador mask with two eye holes, a mouth hole and a diamond on the
// forehead, crossed by a slash when muted and painted at 40 % opacity when no headset is
// connected. 18 × 18 points; a template image (shape only, painted black) exactly when there is
// no tint. Each call builds a new image whose drawing keeps the inputs it was given.
Image menuBarImage(bool muted, bool connected, std::optional<Color> tint);
Image menuBarImage(const IconKey& key);

}  // namespace hushwick::LuchadorArt
