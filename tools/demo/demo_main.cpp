// SPDX-License-Identifier: MIT
// hushwick-demo: the tray program at work on a machine without a desktop. It starts a private
// desktop (buses, an X server with the accessibility bus, PulseAudio with a virtual "Jabra
// Speak2 75", xfce4-panel along the top of the screen with its tray, a browser below it showing
// a stand-in Teams meeting, a notification server and UPower), runs `hushwick` in it and plays a
// short story on the headset and in the meeting. After each step it prints what the tray menu
// shows and what the program logged, writes the tray icon and a screenshot of the screen (with
// the menu opened by a click on the icon where the menu tells the story), and at the end one
// page, index.html, that holds the whole story.

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hushwick_desktop.h"
#include "linux/tray/cairo_glue.h"
#include "panel_screen.h"

namespace hushwick::demo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Labels = std::vector<std::string>;
using test_support::HushwickDesktop;
using test_support::Panel;
using test_support::runCommand;
using test_support::Screen;
using test_support::TrayHost;

constexpr const char* kUsage =
    "Usage: hushwick-demo [OUTPUT-FOLDER]\n"
    "\n"
    "Runs hushwick in a private desktop of its own, its icon in a real panel's tray, and plays a\n"
    "short story: the headset is plugged in, muted and unmuted, bounces, a call starts, the\n"
    "meeting's own button is pressed, and a call starts on a low battery. Prints the tray menu\n"
    "and the program's log after each step, writes the tray icons and screenshots of the screen\n"
    "to OUTPUT-FOLDER (out/demo), and the whole story on one page: OUTPUT-FOLDER/index.html.\n";

constexpr std::uint32_t kDischarging = 2;
// Pixels of the panel's strip that differ from the empty panel once an icon is in its tray, and
// pixels below it that differ once a menu is open: as the real-panel tests judge them.
constexpr int kIconPixels = 30;
constexpr int kMenuPixels = 400;
constexpr int kGonePixels = 5;
// The screen counts as drawn once it has not changed for this long.
constexpr auto kSettleTime = 300ms;

// What one step showed, for the page written at the end.
struct StepRecord {
  int number = 0;
  std::string slug;
  std::string title;
  std::vector<std::string> trouble;
  Labels rows;
  std::string button;
  std::string headset;
  std::vector<std::string> log;
  std::string icon;  // file names in the output folder, empty when not written
  int iconSize = 0;  // the size a panel shows the icon at
  std::string screen;
  std::string menuScreen;
  std::vector<std::string> notifications;
};

// One picture of the tray's IconPixmap (A, R, G, B bytes, straight alpha) as a PNG file.
bool writePixmap(const TrayHost::Pixmap& pixmap, const fs::path& path) {
  const linux_platform::CairoSurfacePtr image(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixmap.width, pixmap.height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixmap.width) +
                              static_cast<std::size_t>(x)) *
                             4;
      if (at + 3 >= pixmap.argb.size()) return false;
      const std::uint32_t a = pixmap.argb[at];
      const auto premultiplied = [a](std::uint32_t c) { return (c * a + 127U) / 255U; };
      // Cairo's ARGB32: one native-endian word per pixel, colours premultiplied by alpha.
      const std::uint32_t word = a << 24U | premultiplied(pixmap.argb[at + 1]) << 16U |
                                 premultiplied(pixmap.argb[at + 2]) << 8U |
                                 premultiplied(pixmap.argb[at + 3]);
      std::memcpy(data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(x) * 4,
                  &word, sizeof word);
    }
  }
  cairo_surface_mark_dirty(image.get());
  return cairo_surface_write_to_png(image.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class Demo {
 public:
  Demo(HushwickDesktop& desktop, fs::path out) : desktop_(desktop), out_(std::move(out)) {}

  // The screen before hushwick starts: the panel's empty tray, against which its icon is found.
  bool takeEmptyScreen() {
    std::printf("\n00. The desktop before hushwick starts: the panel's tray is empty\n");
    empty_ = settledScreen(kEmptyScreen);
    if (!empty_) {
      fail("the screen could not be read");
      return false;
    }
    std::printf("    written:          %s\n", kEmptyScreen);
    return true;
  }

  // One step of the story: says what happens, does it, waits until the menu shows what it
  // should (and the meeting's button reads `button`, when given), then shows the menu, the
  // page, the new log lines and the files written; with `withMenu`, the screenshot is also taken
  // with the menu open, as a click on the icon opens it.
  void step(const std::string& slug, const std::string& title, const std::function<bool()>& act,
            const std::function<bool(const Labels&)>& until, const std::string& button = {},
            bool withMenu = false) {
    StepRecord record;
    record.number = static_cast<int>(steps_.size()) + 1;
    record.slug = slug;
    record.title = title;
    std::printf("\n%02d. %s\n", record.number, title.c_str());
    if (!act()) {
      record.trouble.emplace_back("could not be done");
    } else if (!desktop_.waitForMenu(until)) {
      record.trouble.emplace_back("the menu did not show what it should within 10 s");
    } else if (!button.empty() && !desktop_.page().waitForButtonName(button)) {
      record.trouble.emplace_back("the meeting's button did not change within 10 s");
    }
    show(record, withMenu);
    for (const auto& trouble : record.trouble) std::printf("    (%s)\n", trouble.c_str());
    if (!record.trouble.empty()) ok_ = false;
    steps_.push_back(std::move(record));
  }

  // Lines that close the story; the notifications shown go with the step before.
  void note(const std::string& text) { std::printf("    %s\n", text.c_str()); }
  void fail(const std::string& text) {
    note(text);
    ok_ = false;
    closing_.push_back(text);
  }
  void notificationShown(const std::string& summary, const std::string& body) {
    note("notification shown: \"" + summary + "\" — \"" + body + "\"");
    if (!steps_.empty()) steps_.back().notifications.push_back(summary + "\n" + body);
  }
  void quitShown(const std::string& title, const std::string& outcome) {
    quitTitle_ = title;
    quitOutcome_ = outcome;
  }
  // Waits until the panel's strip is as empty as before hushwick started.
  bool iconGone() {
    return empty_ && HushwickDesktop::waitUntil([this] {
             const auto now = Screen::take();
             return now && now->changedPixels(*empty_, strip()) < kGonePixels;
           });
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int number() const { return static_cast<int>(steps_.size()); }

  // index.html: the whole story on one page, every file written linked from it.
  [[nodiscard]] bool writePage(const fs::path& icons) const {
    std::ofstream page(out_ / "index.html");
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>Hushwick: the demo</title>\n<style>\n"
         << kStyle << "</style>\n</head>\n<body>\n"
         << "<h1>Hushwick: the demo</h1>\n"
         << "<p>hushwick ran in a private desktop: xfce4-panel along the top of the screen, "
            "whose tray holds hushwick's icon, and Chromium below it showing a stand-in Teams "
            "meeting. A virtual Jabra Speak2 75 was plugged in, pressed and put on a call. Each "
            "step shows the screen (with the menu open, as a click on the icon opens it, where "
            "the menu tells the story), the icon as hushwick hands it to the panel, the menu's "
            "rows, the meeting's microphone button, the headset and what hushwick logged."
         << (ok_ ? "" : " <strong>Some steps did not go as they should.</strong>") << "</p>\n";
    page << "<section id=\"step-00\">\n<h2>00. The desktop before hushwick starts</h2>\n"
         << "<figure><a href=\"" << kEmptyScreen << "\"><img class=\"screen\" src=\""
         << kEmptyScreen << "\" alt=\"The empty panel above the meeting\"></a>"
         << "<figcaption>The panel's tray is empty.</figcaption></figure>\n</section>\n";
    for (const auto& step : steps_) writeStep(page, step);
    if (!quitTitle_.empty()) {
      page << "<section id=\"step-" << (steps_.size() + 1) << "\">\n<h2>" << steps_.size() + 1
           << ". " << escaped(quitTitle_) << "</h2>\n<p>" << escaped(quitOutcome_)
           << "</p>\n</section>\n";
    }
    for (const auto& text : closing_) page << "<p class=\"trouble\">" << escaped(text) << "</p>\n";
    writeGallery(page, icons);
    page << "</body>\n</html>\n";
    return static_cast<bool>(page);
  }

 private:
  static constexpr const char* kEmptyScreen = "00-desktop-screen.png";
  static constexpr const char* kStyle =
      "body { font-family: sans-serif; margin: 2em; max-width: 1400px; color: #222; }\n"
      "section { border-top: 1px solid #ccc; padding-top: .5em; margin-top: 1.5em; }\n"
      ".step { display: flex; gap: 2em; align-items: flex-start; }\n"
      ".step figure { flex: 0 0 800px; }\n"
      ".facts { flex: 1 1 24em; min-width: 0; }\n"
      "img.screen { width: 800px; border: 1px solid #888; }\n"
      "figure { margin: 0; }\n"
      ".facts h3 { font-size: 1em; margin: 1em 0 .3em; }\n"
      ".icon { background: #e8e8e8; padding: 4px; vertical-align: middle; }\n"
      ".icon.big { image-rendering: pixelated; }\n"
      "ul.menu { list-style: none; padding: 4px 0; margin: 0; border: 1px solid #999;"
      " box-shadow: 2px 2px 6px #aaa; display: inline-block; min-width: 20em; }\n"
      "ul.menu li { padding: 3px 1em; white-space: pre; }\n"
      "ul.menu li.separator { padding: 0; margin: 4px 0; border-top: 1px solid #ccc; }\n"
      "pre { background: #f4f4f4; padding: .5em; font-size: .85em; white-space: pre-wrap; }\n"
      ".notification { border: 1px solid #999; border-radius: 6px; padding: .6em 1em;"
      " box-shadow: 2px 2px 8px #aaa; max-width: 24em; background: #fff; }\n"
      ".trouble { color: #b00; font-weight: bold; }\n"
      ".gallery figure { display: inline-block; margin: .5em; text-align: center;"
      " font-size: .8em; vertical-align: top; }\n"
      ".gallery img { background: #e8e8e8; max-width: 128px; }\n";

  void writeStep(std::ofstream& page, const StepRecord& step) const {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", step.number);
    page << "<section id=\"step-" << number << "\">\n<h2>" << number << ". " << escaped(step.title)
         << "</h2>\n";
    for (const auto& trouble : step.trouble) {
      page << "<p class=\"trouble\">" << escaped(trouble) << "</p>\n";
    }
    page << "<div class=\"step\">\n";
    const std::string& shown = step.menuScreen.empty() ? step.screen : step.menuScreen;
    if (!shown.empty()) {
      page << "<figure><a href=\"" << shown << "\"><img class=\"screen\" src=\"" << shown
           << "\" alt=\"The screen at step " << number << "\"></a><figcaption>";
      if (!step.menuScreen.empty()) {
        page << "The menu open after a left click on the icon.";
        if (!step.screen.empty()) {
          page << " <a href=\"" << step.screen << "\">The screen with the menu closed</a>.";
        }
      } else {
        page << "The screen.";
      }
      page << "</figcaption></figure>\n";
    }
    page << "<div class=\"facts\">\n";
    if (!step.notifications.empty()) {
      page << "<h3>Notification shown</h3>\n";
      for (const auto& n : step.notifications) {
        const std::size_t split = n.find('\n');
        page << "<div class=\"notification\"><strong>" << escaped(n.substr(0, split))
             << "</strong><br>" << escaped(n.substr(split + 1)) << "</div>\n";
      }
    }
    if (!step.icon.empty()) {
      page << "<h3>The tray icon</h3>\n<p><img class=\"icon\" src=\"" << step.icon << "\" width=\""
           << step.iconSize << "\" height=\"" << step.iconSize
           << "\" alt=\"the icon at its size\"> <img class=\"icon big\" src=\"" << step.icon
           << "\" width=\"" << step.iconSize * 8 << "\" height=\"" << step.iconSize * 8
           << "\" alt=\"the icon enlarged\"></p>\n";
    }
    page << "<h3>The menu</h3>\n<ul class=\"menu\">\n";
    for (const auto& row : step.rows) {
      if (row == "---") {
        page << "<li class=\"separator\"></li>\n";
      } else {
        page << "<li>" << escaped(row) << "</li>\n";
      }
    }
    page << "</ul>\n<h3>The meeting's microphone button</h3>\n<p>" << escaped(step.button)
         << "</p>\n<h3>The headset's input</h3>\n<p>" << escaped(step.headset) << "</p>\n";
    if (!step.log.empty()) {
      page << "<h3>hushwick's log</h3>\n<pre>";
      for (const auto& line : step.log) page << escaped(line) << "\n";
      page << "</pre>\n";
    }
    page << "</div>\n</div>\n</section>\n";
  }

  void writeGallery(std::ofstream& page, const fs::path& icons) const {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(icons, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), out_));
    }
    if (files.empty()) return;
    std::sort(files.begin(), files.end());
    page << "<section id=\"icons\" class=\"gallery\">\n<h2>Every picture the icon can show</h2>\n"
         << "<p>Drawn by hushwick-icons: the tinted pictures of a call at 1× and 2×, the "
            "symbolic ones a panel colours itself, and the program's own icon.</p>\n";
    for (const auto& file : files) {
      page << "<figure><a href=\"" << escaped(file.string()) << "\"><img src=\""
           << escaped(file.string()) << "\" alt=\"\"></a><figcaption>" << escaped(file.string())
           << "</figcaption></figure>\n";
    }
    page << "</section>\n";
  }

  [[nodiscard]] Screen::Box strip() const {
    return {0, 0, empty_ ? empty_->width() : 0, Panel::kHeight};
  }
  [[nodiscard]] Screen::Box below() const {
    return {0, Panel::kHeight, empty_ ? empty_->width() : 0, empty_ ? empty_->height() : 0};
  }

  // A screenshot once the screen has stopped changing (or the last one after 10 s), written to
  // `name` in the output folder, and which `ready` holds for when given.
  std::optional<Screen> settledScreen(const std::string& name,
                                      const std::function<bool(const Screen&)>& ready = {}) {
    std::optional<Screen> last;
    auto since = std::chrono::steady_clock::now();
    HushwickDesktop::waitUntil(
        [&] {
          auto shot = Screen::take();
          if (!shot) return false;
          const auto now = std::chrono::steady_clock::now();
          const Screen::Box all{0, 0, shot->width(), shot->height()};
          if (!last || shot->changedPixels(*last, all, 0) > 0 || (ready && !ready(*shot))) {
            since = now;
          }
          last = std::move(shot);
          return now - since >= kSettleTime;
        },
        10s);
    return Screen::take((out_ / name).string());
  }

  void show(StepRecord& record, bool withMenu) {
    record.rows = desktop_.menuLabels();
    std::printf("    tray menu:\n");
    for (const auto& row : record.rows) {
      std::printf("      | %s\n", row == "---" ? "────────────" : row.c_str());
    }
    record.button = desktop_.page().buttonName().value_or("(no meeting button)");
    std::printf("    meeting's button: %s\n", record.button.c_str());
    if (const auto input = desktop_.headsetInput()) {
      record.headset =
          std::to_string(input->volumePercent) + "%" + (input->muted ? " (muted)" : "");
    } else {
      record.headset = "(not plugged in)";
    }
    std::printf("    headset input:    %s\n", record.headset.c_str());
    const auto lines = desktop_.hushwickLogLines();
    if (lines.size() > logShown_) {
      std::printf("    log:\n");
      for (std::size_t i = logShown_; i < lines.size(); ++i) {
        std::printf("      %s\n", lines[i].c_str());
        record.log.push_back(lines[i]);
      }
      logShown_ = lines.size();
    }
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d-", record.number);
    std::vector<std::string> written;
    if (writeIcon(prefix + record.slug + "-icon", record)) written.push_back(record.icon);
    const auto closed = writeScreen(prefix + record.slug + "-screen.png", record);
    if (closed) written.push_back(record.screen);
    if (closed && withMenu) {
      if (openMenu(*closed, prefix + record.slug + "-menu.png", record)) {
        written.push_back(record.menuScreen);
      }
    }
    if (!written.empty()) {
      std::string files;
      for (const auto& name : written) files += (files.empty() ? "" : ", ") + name;
      std::printf("    written:          %s\n", files.c_str());
    }
  }

  // The screen once the panel shows the icon in its tray.
  std::optional<Screen> writeScreen(const std::string& name, StepRecord& record) {
    if (!empty_) return std::nullopt;
    auto shot = settledScreen(
        name, [this](const Screen& s) { return s.changedPixels(*empty_, strip()) >= kIconPixels; });
    if (!shot) {
      record.trouble.emplace_back("the screen could not be read");
      return std::nullopt;
    }
    record.screen = name;
    if (shot->changedPixels(*empty_, strip()) < kIconPixels) {
      record.trouble.emplace_back("the icon is not on the panel");
    }
    return shot;
  }

  // A left click on the icon, as a user opens the menu; the screen with the menu open is written
  // to `name`, and the menu is closed again with Escape.
  bool openMenu(const Screen& closed, const std::string& name, StepRecord& record) {
    const Screen::Box icon = closed.changedBox(*empty_, strip());
    if (icon.empty()) return false;
    const std::string x = std::to_string((icon.left + icon.right) / 2);
    const std::string y = std::to_string((icon.top + icon.bottom) / 2);
    if (runCommand({"xdotool", "mousemove", x, y, "click", "1"}).exitStatus != 0) {
      record.trouble.emplace_back("xdotool could not click the icon");
      return false;
    }
    const auto open = settledScreen(
        name, [&](const Screen& s) { return s.changedPixels(closed, below()) >= kMenuPixels; });
    const bool shown = open && open->changedPixels(closed, below()) >= kMenuPixels;
    if (shown) {
      record.menuScreen = name;
    } else {
      record.trouble.emplace_back("no menu opened on a left click on the icon");
    }
    // The pointer goes back over the page's empty corner, so that no tooltip comes up later.
    runCommand({"xdotool", "key", "Escape"});
    runCommand({"xdotool", "mousemove", std::to_string(closed.width() - 1),
                std::to_string(closed.height() - 1)});
    if (!HushwickDesktop::waitUntil([&] {
          const auto now = Screen::take();
          return now && now->changedPixels(closed, below()) == 0;
        })) {
      record.trouble.emplace_back("the menu did not close on Escape");
    }
    return shown;
  }

  // The tray icon as the panel gets it: the largest pixmap of a tinted icon as PNG, or the
  // symbolic SVG that the panel colours itself.
  bool writeIcon(const std::string& stem, StepRecord& record) {
    const auto icon = desktop_.tray().icon();
    if (!icon) return false;
    if (!icon->pixmaps.empty()) {
      const TrayHost::Pixmap* largest = &icon->pixmaps.front();
      int smallest = largest->width;
      for (const auto& p : icon->pixmaps) {
        if (p.width > largest->width) largest = &p;
        smallest = std::min(smallest, p.width);
      }
      const std::string name = stem + ".png";
      if (!writePixmap(*largest, out_ / name)) return false;
      record.icon = name;
      record.iconSize = smallest;
      return true;
    }
    std::error_code error;
    const std::string name = stem + ".svg";
    const fs::path source = fs::path(icon->themePath) / (icon->name + ".svg");
    fs::copy_file(source, out_ / name, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    record.icon = name;
    record.iconSize = svgSize(source);
    return true;
  }

  // The width an SVG icon declares (width="18.000"); the panel draws it at that size.
  static int svgSize(const fs::path& path) {
    constexpr int kFallback = 18;
    const std::string text = test_support::readFile(path.string());
    const std::size_t at = text.find("width=\"");
    if (at == std::string::npos) return kFallback;
    const int size = std::atoi(text.c_str() + at + 7);
    return size > 0 ? size : kFallback;
  }

  HushwickDesktop& desktop_;
  fs::path out_;
  std::optional<Screen> empty_;
  std::vector<StepRecord> steps_;
  std::vector<std::string> closing_;
  std::string quitTitle_;
  std::string quitOutcome_;
  std::size_t logShown_ = 0;
  bool ok_ = true;
};

bool statusIs(const Labels& rows, const std::string& status) {
  return !rows.empty() && rows[0] == status;
}

// The last event row (before the first separator) ends with `message`.
bool eventIs(const Labels& rows, const std::string& message) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i] == "---") return rows[i - 1].ends_with("  " + message);
  }
  return false;
}

int run(const fs::path& out) {
  if (const auto missing = HushwickDesktop::missingProgram(HushwickDesktop::Tray::panel);
      !missing.empty()) {
    std::fprintf(stderr,
                 "hushwick-demo: %s is not installed (./scripts/install-deps.sh demo installs "
                 "everything the demo needs)\n",
                 missing.c_str());
    return 1;
  }
  std::error_code error;
  fs::create_directories(out, error);
  // What an earlier run wrote goes first, so that the new page lists only this run's files.
  for (fs::directory_iterator it(out, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool stepFile = name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0])) &&
                          std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-';
    if (stepFile || name == "index.html" || name == "icons") {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  if (error) {
    std::fprintf(stderr, "hushwick-demo: cannot make %s: %s\n", out.c_str(),
                 error.message().c_str());
    return 1;
  }

  std::printf(
      "Starting a private desktop: session and system buses, an X server with the\n"
      "accessibility bus, PulseAudio, a notification server, UPower and xfce4-panel…\n");
  HushwickDesktop desktop(HUSHWICK_PROGRAM, HUSHWICK_DEMO_PAGES, HushwickDesktop::Tray::panel);
  if (const auto failure = desktop.start(); !failure.empty()) {
    std::fprintf(stderr, "hushwick-demo: the desktop did not start: %s\n", failure.c_str());
    return 1;
  }
  std::printf("Chromium shows the meeting page (%s).\n", desktop.pageUrl("meeting.html").c_str());
  if (!desktop.showPage("meeting.html") ||
      !desktop.page().waitForButtonName("Mute (", std::chrono::seconds(30))) {
    std::fprintf(stderr, "hushwick-demo: the meeting page did not come up:\n%s\n",
                 desktop.session().chromiumLog().c_str());
    return 1;
  }

  Demo demo(desktop, out);
  if (!desktop.unplugHeadset() || !demo.takeEmptyScreen()) return 1;
  constexpr bool kWithMenu = true;
  demo.step(
      "start", "hushwick starts; no headset is plugged in yet",
      [&] {
        const auto failure = desktop.startHushwick();
        if (!failure.empty()) demo.note(failure);
        return failure.empty();
      },
      [](const Labels& rows) { return statusIs(rows, "Jabra not connected"); }, {}, kWithMenu);
  demo.step(
      "plug-in", "The Jabra Speak2 75 is plugged in (its input source appears)",
      [&] { return desktop.plugInHeadset(); },
      [](const Labels& rows) { return statusIs(rows, "Not on a call"); });
  demo.step(
      "mute", "Mute on the headset (its input volume drops to 0)",
      [&] { return desktop.pressMute(); },
      [](const Labels& rows) { return eventIs(rows, "Mute → Teams"); }, "Unmute (", kWithMenu);
  demo.step(
      "unmute", "Unmute on the headset (the volume comes back to 60 %)",
      [&] { return desktop.pressUnmute(); },
      [](const Labels& rows) { return eventIs(rows, "Unmute → Teams"); }, "Mute (");
  demo.step(
      "bounce",
      "A press that the host undoes at once (0, then 60 % straight after): which way it went "
      "cannot be told, so Teams' button is toggled",
      [&] { return desktop.pressBounce(); },
      [](const Labels& rows) { return eventIs(rows, "Toggle → Teams"); }, "Unmute (");
  demo.step(
      "mute-in-sync", "Mute on the headset while Teams is already muted",
      [&] { return desktop.pressMute(); },
      [](const Labels& rows) { return eventIs(rows, "Mute — Teams already in sync"); }, "Unmute (");
  demo.step(
      "call", "A call starts: something records from the headset",
      [&] { return desktop.startCall(); },
      [](const Labels& rows) { return statusIs(rows, "On a call — muted"); }, {}, kWithMenu);
  demo.step(
      "teams-unmute", "In the meeting the user clicks Unmute; the headset follows",
      [&] { return desktop.page().pressButton(); },
      [](const Labels& rows) { return eventIs(rows, "Teams unmuted → Jabra"); }, "Mute (",
      kWithMenu);
  demo.step(
      "teams-mute", "In the meeting the user clicks Mute; the headset follows",
      [&] { return desktop.page().pressButton(); },
      [](const Labels& rows) { return eventIs(rows, "Teams muted → Jabra"); }, "Unmute (");
  demo.step(
      "call-ends", "The call ends; the headset's battery has run down to 29 %",
      [&] {
        desktop.endCall();
        return desktop.addHeadsetBattery(29, kDischarging);
      },
      [](const Labels& rows) { return statusIs(rows, "Not on a call"); });
  demo.step(
      "low-battery-call", "A new call starts on the low battery",
      [&] { return desktop.startCall(); },
      [](const Labels& rows) { return eventIs(rows, "Call started — battery 29%, notified"); }, {},
      kWithMenu);
  for (const auto& notification : desktop.notifications()) {
    demo.notificationShown(notification.summary, notification.body);
  }
  if (desktop.notifications().empty()) demo.fail("no notification was shown");

  const std::string quit = "The user chooses \"Quit Hushwick\"";
  std::printf("\n%02d. %s\n", demo.number() + 1, quit.c_str());
  desktop.endCall();
  if (!desktop.activateRow("Quit Hushwick")) demo.fail("the menu has no \"Quit Hushwick\"");
  const auto status =
      desktop.hushwick().waitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (status) {
    const std::string ended = "hushwick ended with status " + std::to_string(*status);
    demo.note(ended);
    if (*status != 0) demo.fail("(a status other than 0)");
    if (demo.iconGone()) {
      demo.note("its icon left the panel");
      demo.quitShown(quit, ended + ", and its icon left the panel.");
    } else {
      demo.quitShown(quit, ended + ".");
      demo.fail("the icon stayed on the panel after Quit Hushwick");
    }
  } else {
    demo.fail("hushwick did not end within 10 s");
  }

  // Every picture the icon can show, drawn by the program's own icon writer.
  const fs::path icons = out / "icons";
  fs::create_directories(icons, error);
  if (const auto drawn = runCommand({HUSHWICK_ICONS_PROGRAM, icons.string()});
      drawn.exitStatus == 0) {
    demo.note("every icon state, as PNG: " + icons.string() + "/");
  } else {
    demo.fail("hushwick-icons could not write " + icons.string() + ": " + drawn.output);
  }
  if (!demo.writePage(icons)) demo.fail("index.html could not be written");
  std::printf("\nEverything is in %s%s\n", out.c_str(),
              demo.ok() ? "." : "; some steps did not go as they should (see above).");
  std::printf("The whole story on one page: %s\n",
              fs::absolute(out / "index.html").lexically_normal().c_str());
  return demo.ok() ? 0 : 1;
}

}  // namespace
}  // namespace hushwick::demo

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    std::fputs(hushwick::demo::kUsage, argc > 2 ? stderr : stdout);
    return argc > 2 ? 2 : 0;
  }
  // Lines appear as the story goes, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return hushwick::demo::run(argc == 2 ? argv[1] : "out/demo");
}
