// SPDX-License-Identifier: MIT
#pragma once

// Chromium, or Firefox ESR, as users start it: from its desktop entry or a terminal, without
// --force-renderer-accessibility unless asked for, on a fresh profile that may carry bookmarks
// on a visible bookmarks bar (Chromium) and further tabs behind the first. It is watched from
// outside without touching its accessibility tree: its windows through the X server, its place on
// the accessibility bus through the registry (a client that reads the tree would wake it, which is
// what the program under test must do by itself).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "spawned_program.h"

namespace hushwick::test_support {

class UserBrowser {
 public:
  struct Bookmark {
    std::string name;
    std::string url;
  };
  enum class Engine { chromium, firefox };
  struct Options {
    // Started with --force-renderer-accessibility (Chromium only).
    bool rendererAccessibility = false;
    // On the bookmarks bar, which is shown (Chromium only).
    std::vector<Bookmark> bookmarks = {};
    Engine engine = Engine::chromium;
    // Opened in tabs behind the first page's, in this order.
    std::vector<std::string> backgroundTabs = {};
    // Firefox's own preference that keeps accessibility services out.
    bool preventAccessibility = false;
  };

  // Keeps its profiles and logs under `dir`.
  explicit UserBrowser(std::string dir) : dir_(std::move(dir)) {}
  UserBrowser(const UserBrowser&) = delete;
  UserBrowser& operator=(const UserBrowser&) = delete;
  ~UserBrowser() { quit(); }

  // Starts it showing `url` on a fresh profile; waits until a window titled with
  // `titleContains` is on the screen. False when it could not be started or no such window
  // came.
  bool start(const std::string& url, const Options& options, const std::string& titleContains,
             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Opens `url` in a new window of the running browser, as a second start of it from the
  // desktop does; waits until a window titled with `titleContains` is there.
  bool openWindow(const std::string& url, const std::string& titleContains,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Ends it and everything it started, as quitting it completely does.
  void quit();

  // Waits until the accessibility registry lists it (it joins only when accessibility was on
  // at its start).
  bool waitOnAccessibilityBus(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Whether the registry lists it now.
  bool onAccessibilityBus();

  // The titles of its windows, as the X server has them.
  std::vector<std::string> windowTitles();

  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  [[nodiscard]] std::string log() const;

 private:
  // Waits until one of its windows is titled with `titleContains`, while it runs.
  bool waitForWindow(const std::string& titleContains, std::chrono::milliseconds limit);

  std::string dir_;
  std::string profile_;
  Engine engine_ = Engine::chromium;
  int runs_ = 0;
  SpawnedProgram process_;
};

}  // namespace hushwick::test_support
