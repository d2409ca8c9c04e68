// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "teams/teams_ui.h"

// The report of `hushwick --check`: one line per link of the chain from the headset to Teams'
// microphone button, each with a verdict and, when it is not ok, the fix in one sentence.
namespace hushwick::CheckReport {

enum class Verdict { ok, missing, problem };

struct Line {
  std::string link;
  Verdict verdict = Verdict::ok;
  // What was found: a name, a count, a state.
  std::string detail = {};
  // When not ok: what the user does about it, one sentence.
  std::string fix = {};
  // False for links hushwick works without (notifications, the battery).
  bool required = true;
};

// "ok", "missing", "problem".
std::string_view verdictWord(Verdict verdict);

// One line of text: the link, the verdict, the detail and, when not ok, "Fix: " and the fix.
std::string format(const Line& line);

// 0 when hushwick could work (every required link ok), 1 otherwise.
int exitStatus(const std::vector<Line>& lines);

// The three lines about Teams from what an inspection found: the Teams program, its web
// content, its microphone button. `accessibilityOn` false: the tree could not be read at all.
std::vector<Line> teamsLines(const TeamsUI::Inspection& inspection, bool accessibilityOn);

}  // namespace hushwick::CheckReport
