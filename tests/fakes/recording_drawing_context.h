// SPDX-License-Identifier: MIT
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "platform/drawing.h"

namespace hushwick::fakes {

// Keeps every drawing call, with a copy of each path as it was when filled or stroked.
class RecordingDrawingContext final : public DrawingContext {
 public:
  struct Command {
    enum class Op { scale, setAlpha, setBlendMode, setFillColor, setStrokeColor, fill, stroke };
    Op op = Op::scale;
    double sx = 0.0;  // scale
    double sy = 0.0;  // scale
    double alpha = 0.0;
    BlendMode blendMode = BlendMode::normal;
    Color color;
    Path path;  // fill, stroke
  };

  void scale(double sx, double sy) override {
    auto& c = record(Command::Op::scale);
    c.sx = sx;
    c.sy = sy;
  }
  void setAlpha(double alpha) override { record(Command::Op::setAlpha).alpha = alpha; }
  void setBlendMode(BlendMode mode) override { record(Command::Op::setBlendMode).blendMode = mode; }
  void setFillColor(Color color) override { record(Command::Op::setFillColor).color = color; }
  void setStrokeColor(Color color) override { record(Command::Op::setStrokeColor).color = color; }
  void fill(const Path& path) override { record(Command::Op::fill).path = path; }
  void stroke(const Path& path) override { record(Command::Op::stroke).path = path; }

  // The calls as short lines ("scale 0.18 0.18", "fill evenOdd", "stroke 22 round"), so that a
  // test can compare a whole sequence at once. Colours and path points are left out; read them
  // from `commands`.
  [[nodiscard]] std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const auto& c : commands) {
      std::ostringstream line;
      switch (c.op) {
        case Command::Op::scale:
          line << "scale " << c.sx << ' ' << c.sy;
          break;
        case Command::Op::setAlpha:
          line << "alpha " << c.alpha;
          break;
        case Command::Op::setBlendMode:
          line << "blend " << (c.blendMode == BlendMode::clear ? "clear" : "normal");
          break;
        case Command::Op::setFillColor:
          line << "fillColor";
          break;
        case Command::Op::setStrokeColor:
          line << "strokeColor";
          break;
        case Command::Op::fill:
          line << "fill " << (c.path.windingRule() == WindingRule::evenOdd ? "evenOdd" : "nonZero");
          break;
        case Command::Op::stroke:
          line << "stroke " << c.path.lineWidth() << ' ' << capName(c.path.lineCapStyle());
          break;
      }
      out.push_back(line.str());
    }
    return out;
  }

  std::vector<Command> commands;

 private:
  Command& record(Command::Op op) {
    commands.emplace_back();
    commands.back().op = op;
    return commands.back();
  }

  static const char* capName(LineCap cap) {
    switch (cap) {
      case LineCap::butt:
        return "butt";
      case LineCap::round:
        return "round";
      case LineCap::square:
        return "square";
    }
    return "?";
  }
};

}  // namespace hushwick::fakes
