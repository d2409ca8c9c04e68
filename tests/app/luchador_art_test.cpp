// SPDX-License-Identifier: MIT
#include "app/luchador_art.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/recording_drawing_context.h"

namespace hushwick {

// Readable failure messages; internal linkage so that other suites may print paths their way.
static void PrintTo(const PathElement& e, std::ostream* os) {
  static constexpr const char* kNames[] = {"move", "line", "curve", "close"};
  *os << kNames[static_cast<int>(e.kind)] << " (" << e.point.x << ", " << e.point.y << ")";
  if (e.kind == PathElement::Kind::curveTo) {
    *os << " c1 (" << e.control1.x << ", " << e.control1.y << ") c2 (" << e.control2.x << ", "
        << e.control2.y << ")";
  }
}

namespace {

using fakes::RecordingDrawingContext;
using Op = RecordingDrawingContext::Command::Op;
using Kind = PathElement::Kind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

RecordingDrawingContext drawn(const Image& image) {
  RecordingDrawingContext context;
  EXPECT_TRUE(image.draw(&context));
  return context;
}

std::vector<Color> colorsSetBy(const RecordingDrawingContext& context, Op op) {
  std::vector<Color> out;
  for (const auto& c : context.commands) {
    if (c.op == op) out.push_back(c.color);
  }
  return out;
}

std::vector<Path> pathsOf(const RecordingDrawingContext& context, Op op) {
  std::vector<Path> out;
  for (const auto& c : context.commands) {
    if (c.op == op) out.push_back(c.path);
  }
  return out;
}

struct SequenceCase {
  const char* name;
  bool muted;
  bool connected;
  std::vector<std::string> expected;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class PaintSequence : public ::testing::TestWithParam<SequenceCase> {};

// The order matters on screen: the dimming must be in force before the first paint, and the
// clearing stroke must come after the fill and before the slash, or the gap would not show.
TEST_P(PaintSequence, PaintOperationsComeInTheirFixedOrder) {
  const auto& c = GetParam();
  const auto context = drawn(LuchadorArt::menuBarImage(c.muted, c.connected, std::nullopt));
  EXPECT_THAT(context.trace(), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    LuchadorArt, PaintSequence,
    ::testing::Values(
        SequenceCase{
            "ConnectedLive", false, true, {"scale 0.18 0.18", "fillColor", "fill evenOdd"}},
        SequenceCase{"DisconnectedLive",
                     false,
                     false,
                     {"scale 0.18 0.18", "alpha 0.4", "fillColor", "fill evenOdd"}},
        SequenceCase{"ConnectedMuted",
                     true,
                     true,
                     {"scale 0.18 0.18", "fillColor", "fill evenOdd", "blend clear",
                      "stroke 22 round", "blend normal", "strokeColor", "stroke 10 round"}},
        SequenceCase{"DisconnectedMuted",
                     true,
                     false,
                     {"scale 0.18 0.18", "alpha 0.4", "fillColor", "fill evenOdd", "blend clear",
                      "stroke 22 round", "blend normal", "strokeColor", "stroke 10 round"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LuchadorArtTest, TemplateExactlyWhenUntintedAndPaintedInTheTintOrOpaqueBlack) {
  struct Case {
    std::optional<Color> tint;
    bool isTemplate;
    Color paint;
  } cases[] = {
      {std::nullopt, true, Color::black()},
      {Color::systemRed(), false, Color::systemRed()},
      {Color::systemGreen(), false, Color::systemGreen()},
      // A translucent tint is passed on as it is, not forced opaque.
      {Color{0.1, 0.2, 0.3, 0.5}, false, Color{0.1, 0.2, 0.3, 0.5}},
  };
  for (const auto& c : cases) {
    for (bool connected : {true, false}) {
      SCOPED_TRACE(testing::Message() << "template " << c.isTemplate << " connected " << connected);
      const Image image = LuchadorArt::menuBarImage(/*muted=*/true, connected, c.tint);
      EXPECT_EQ(image.isTemplate, c.isTemplate);
      EXPECT_EQ(image.sizeInPoints, (Size{18, 18}));
      const auto context = drawn(image);
      EXPECT_THAT(colorsSetBy(context, Op::setFillColor), ElementsAre(c.paint));
      EXPECT_THAT(colorsSetBy(context, Op::setStrokeColor), ElementsAre(c.paint));
    }
  }
}

PathElement move(double x, double y) { return {Kind::moveTo, {x, y}, {}, {}}; }
PathElement line(double x, double y) { return {Kind::lineTo, {x, y}, {}, {}}; }
PathElement curve(Point end, Point control1, Point control2) {
  return {Kind::curveTo, end, control1, control2};
}
PathElement closePath() { return {Kind::closePath, {}, {}, {}}; }

// The right eye is built by mirroring the left one; these are the coordinates it must end up
// with, so a wrong order of translation and scale shows here.
TEST(LuchadorArtTest, MaskIsHeadThenEyesMouthAndDiamondInOneEvenOddPath) {
  const auto context = drawn(LuchadorArt::menuBarImage(false, true, std::nullopt));
  const auto fills = pathsOf(context, Op::fill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].windingRule(), WindingRule::evenOdd);
  EXPECT_THAT(fills[0].elements(), ElementsAreArray<PathElement>({
                                       // head
                                       move(50, 4),
                                       curve({92, 46}, {76, 4}, {92, 22}),
                                       curve({50, 96}, {92, 70}, {76, 92}),
                                       curve({8, 46}, {24, 92}, {8, 70}),
                                       curve({50, 4}, {8, 22}, {24, 4}),
                                       closePath(),
                                       // left eye
                                       move(20, 45),
                                       curve({45, 47}, {25, 35}, {39, 35}),
                                       curve({20, 45}, {38, 55}, {26, 55}),
                                       closePath(),
                                       // right eye
                                       move(80, 45),
                                       curve({55, 47}, {75, 35}, {61, 35}),
                                       curve({80, 45}, {62, 55}, {74, 55}),
                                       closePath(),
                                       // mouth
                                       move(37, 73),
                                       curve({63, 73}, {44, 68}, {56, 68}),
                                       curve({37, 73}, {58, 82}, {42, 82}),
                                       closePath(),
                                       // diamond
                                       move(50, 11),
                                       line(58, 22),
                                       line(50, 33),
                                       line(42, 22),
                                       closePath(),
                                   }));
}

TEST(LuchadorArtTest, BothSlashStrokesFollowTheSameClosedLine) {
  const auto context = drawn(LuchadorArt::menuBarImage(true, true, Color::systemRed()));
  const auto strokes = pathsOf(context, Op::stroke);
  ASSERT_EQ(strokes.size(), 2u);
  for (const auto& slash : strokes) {
    EXPECT_THAT(slash.elements(), ElementsAre(move(10, 6), line(94, 94), closePath()));
  }
}

TEST(LuchadorArtTest, WithoutAContextDrawsNothingAndSaysSo) {
  const Image image = LuchadorArt::menuBarImage(true, false, Color::systemGreen());
  EXPECT_FALSE(image.draw(nullptr));
}

// The platform draws the image again whenever it needs it (another display, another density);
// every run must give the same picture from the inputs captured at creation.
TEST(LuchadorArtTest, DrawsTheSamePictureEachTimeItRuns) {
  const Image image = LuchadorArt::menuBarImage(true, false, Color::systemGreen());
  const auto first = drawn(image);
  EXPECT_FALSE(image.draw(nullptr));
  const auto second = drawn(image);
  EXPECT_EQ(first.trace(), second.trace());
  EXPECT_EQ(pathsOf(first, Op::fill), pathsOf(second, Op::fill));
  EXPECT_EQ(pathsOf(first, Op::stroke), pathsOf(second, Op::stroke));
  EXPECT_EQ(colorsSetBy(first, Op::setStrokeColor), colorsSetBy(second, Op::setStrokeColor));
}

}  // namespace
}  // namespace hushwick
