// SPDX-License-Identifier: MIT
#include "app/luchador_art.h"

namespace hushwick::LuchadorArt {
namespace {

// The mask is designed on a 100 × 100 grid (origin top-left, y down); one unit is 0.18 points,
// so the grid fills the 18-point image exactly.
constexpr double kImageSizeInPoints = 18.0;
constexpr double kPointsPerDesignUnit = 0.18;
constexpr double kDesignWidth = 100.0;
constexpr double kDisconnectedAlpha = 0.4;
// The erasing stroke is wider than the slash itself, which leaves a 6-unit transparent gap on
// each side so the slash reads as crossing the mask rather than merging into it.
constexpr double kSlashClearWidth = 22.0;
constexpr double kSlashWidth = 10.0;

Path headPath() {
  Path p;
  p.moveTo({50, 4});
  p.curveTo({92, 46}, {76, 4}, {92, 22});
  p.curveTo({50, 96}, {92, 70}, {76, 92});
  p.curveTo({8, 46}, {24, 92}, {8, 70});
  p.curveTo({50, 4}, {8, 22}, {24, 4});
  p.closePath();
  return p;
}

Path leftEyePath() {
  Path p;
  p.moveTo({20, 45});
  p.curveTo({45, 47}, {25, 35}, {39, 35});
  p.curveTo({20, 45}, {38, 55}, {26, 55});
  p.closePath();
  return p;
}

// The mask is symmetric about x = 50, so the right eye is the left one mirrored.
Path rightEyePath() {
  Path p = leftEyePath();
  AffineTransform mirror;
  mirror.translate(kDesignWidth, 0);
  mirror.scale(-1, 1);
  p.transform(mirror);
  return p;
}

Path mouthPath() {
  Path p;
  p.moveTo({37, 73});
  p.curveTo({63, 73}, {44, 68}, {56, 68});
  p.curveTo({37, 73}, {58, 82}, {42, 82});
  p.closePath();
  return p;
}

Path diamondPath() {
  Path p;
  p.moveTo({50, 11});
  p.lineTo({58, 22});
  p.lineTo({50, 33});
  p.lineTo({42, 22});
  p.closePath();
  return p;
}

// The head with the four holes as further subpaths; under the even-odd rule the holes stay
// unpainted and the menu bar shows through them.
Path maskPath() {
  Path p = headPath();
  p.appendPath(leftEyePath());
  p.appendPath(rightEyePath());
  p.appendPath(mouthPath());
  p.appendPath(diamondPath());
  p.setWindingRule(WindingRule::evenOdd);
  return p;
}

Path slashPath() {
  Path p;
  p.moveTo({10, 6});
  p.lineTo({94, 94});
  p.closePath();
  p.setLineCapStyle(LineCap::round);
  return p;
}

bool drawMask(DrawingContext* context, bool muted, bool connected, const Color& paint) {
  if (context == nullptr) return false;
  context->scale(kPointsPerDesignUnit, kPointsPerDesignUnit);
  // Set before any paint so that the fill and both slash strokes are all dimmed alike.
  if (!connected) context->setAlpha(kDisconnectedAlpha);

  const Path mask = maskPath();
  context->setFillColor(paint);
  context->fill(mask);

  if (muted) {
    Path slash = slashPath();
    // Erase first, head included, then draw the narrower slash into the erased band.
    context->setBlendMode(BlendMode::clear);
    slash.setLineWidth(kSlashClearWidth);
    context->stroke(slash);
    context->setBlendMode(BlendMode::normal);
    slash.setLineWidth(kSlashWidth);
    context->setStrokeColor(paint);
    context->stroke(slash);
  }
  return true;
}

}  // namespace

Image menuBarImage(bool muted, bool connected, std::optional<Color> tint) {
  // A template carries shape only, so its colour just has to be opaque.
  const Color paint = tint.value_or(Color::black());
  return Image{
      .sizeInPoints = {kImageSizeInPoints, kImageSizeInPoints},
      .isTemplate = !tint.has_value(),
      .draw = [muted, connected, paint](
                  DrawingContext* context) { return drawMask(context, muted, connected, paint); },
  };
}

Image menuBarImage(const IconKey& key) { return menuBarImage(key.muted, key.connected, key.tint); }

}  // namespace hushwick::LuchadorArt
