// hushwick-demo: the tray program at work on a machine without a desktop. It starts a private
// desktop (buses, an X server with the accessibility bus, PulseAudio with a virtual "Jabra
// Speak2 75", a browser showing a stand-in Teams meeting, a notification server, UPower and a
// tray host), runs `hushwick` in it and plays a short story on the headset and in the meeting.
// After each step it prints what the tray menu shows and what the program logged, and writes the
// tray icon and a screenshot of the meeting to the output folder.

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hushwick_desktop.h"
#include "linux/tray/cairo_glue.h"

namespace hushwick::demo {
namespace {

namespace fs = std::filesystem;
using Labels = std::vector<std::string>;
using test_support::HushwickDesktop;
using test_support::runCommand;
using test_support::TrayHost;

constexpr const char* kUsage =
    "Usage: hushwick-demo [OUTPUT-FOLDER]\n"
    "\n"
    "Runs hushwick in a private desktop of its own and plays a short story: the headset is\n"
    "plugged in, muted and unmuted, bounces, a call starts, the meeting's own button is pressed,\n"
    "and a call starts on a low battery. Prints the tray menu and the program's log after each\n"
    "step and writes the tray icons and screenshots of the meeting to OUTPUT-FOLDER (out/demo).\n";

constexpr std::uint32_t kDischarging = 2;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The whole X screen, which shows the browser window, as a PNG file.
bool writeScreenshot(const fs::path& path) {
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.get(), root, &attributes) == 0) return false;
  const linux_platform::CairoSurfacePtr screen(cairo_xlib_surface_create(
      display.get(), root, attributes.visual, attributes.width, attributes.height));
  const linux_platform::CairoSurfacePtr image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height));
  const linux_platform::CairoPtr cr(cairo_create(image.get()));
  cairo_set_source_surface(cr.get(), screen.get(), 0, 0);
  cairo_paint(cr.get());
  cairo_surface_flush(image.get());
  return cairo_surface_write_to_png(image.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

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

class Demo {
 public:
  Demo(HushwickDesktop& desktop, fs::path out) : desktop_(desktop), out_(std::move(out)) {}

  // One step of the story: says what happens, does it, waits until the menu shows what it
  // should (and the meeting's button reads `button`, when given), then shows the menu, the
  // page, the new log lines and the files written.
  void step(const std::string& slug, const std::string& title, const std::function<bool()>& act,
            const std::function<bool(const Labels&)>& until, const std::string& button = {}) {
    ++number_;
    std::printf("\n%02d. %s\n", number_, title.c_str());
    if (!act()) {
      std::printf("    (could not be done)\n");
      ok_ = false;
    } else if (!desktop_.waitForMenu(until)) {
      std::printf("    (the menu did not show what it should within 10 s)\n");
      ok_ = false;
    } else if (!button.empty() && !desktop_.page().waitForButtonName(button)) {
      std::printf("    (the meeting's button did not change within 10 s)\n");
      ok_ = false;
    }
    show(slug);
  }

  // Files and lines that close the story.
  void note(const std::string& text) { std::printf("    %s\n", text.c_str()); }
  void fail(const std::string& text) {
    note(text);
    ok_ = false;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int number() const { return number_; }

 private:
  void show(const std::string& slug) {
    std::printf("    tray menu:\n");
    for (const auto& row : desktop_.menuLabels()) {
      std::printf("      | %s\n", row == "---" ? "────────────" : row.c_str());
    }
    std::printf("    meeting's button: %s\n",
                desktop_.page().buttonName().value_or("(no meeting button)").c_str());
    if (const auto input = desktop_.headsetInput()) {
      std::printf("    headset input:    %d%%%s\n", input->volumePercent,
                  input->muted ? " (muted)" : "");
    } else {
      std::printf("    headset input:    (not plugged in)\n");
    }
    const auto lines = desktop_.hushwickLogLines();
    if (lines.size() > logShown_) {
      std::printf("    log:\n");
      for (std::size_t i = logShown_; i < lines.size(); ++i) {
        std::printf("      %s\n", lines[i].c_str());
      }
      logShown_ = lines.size();
    }
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d-", number_);
    std::vector<std::string> written;
    if (const auto icon = writeIcon(prefix + slug + "-icon")) written.push_back(*icon);
    const std::string screen = prefix + slug + "-screen.png";
    if (writeScreenshot(out_ / screen)) written.push_back(screen);
    if (!written.empty()) {
      std::string files;
      for (const auto& name : written) files += (files.empty() ? "" : ", ") + name;
      std::printf("    written:          %s\n", files.c_str());
    }
  }

  // The tray icon as the panel gets it: the largest pixmap of a tinted icon as PNG, or the
  // symbolic SVG that the panel colours itself. The file name, or none.
  std::optional<std::string> writeIcon(const std::string& stem) {
    const auto icon = desktop_.tray().icon();
    if (!icon) return std::nullopt;
    if (!icon->pixmaps.empty()) {
      const TrayHost::Pixmap* largest = &icon->pixmaps.front();
      for (const auto& p : icon->pixmaps) {
        if (p.width > largest->width) largest = &p;
      }
      const std::string name = stem + ".png";
      if (writePixmap(*largest, out_ / name)) return name;
      return std::nullopt;
    }
    std::error_code error;
    const std::string name = stem + ".svg";
    fs::copy_file(fs::path(icon->themePath) / (icon->name + ".svg"), out_ / name,
                  fs::copy_options::overwrite_existing, error);
    if (error) return std::nullopt;
    return name;
  }

  HushwickDesktop& desktop_;
  fs::path out_;
  int number_ = 0;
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
  if (const auto missing = HushwickDesktop::missingProgram(); !missing.empty()) {
    std::fprintf(stderr,
                 "hushwick-demo: %s is not installed (./scripts/install-deps.sh installs "
                 "everything the demo needs)\n",
                 missing.c_str());
    return 1;
  }
  std::error_code error;
  fs::create_directories(out, error);
  if (error) {
    std::fprintf(stderr, "hushwick-demo: cannot make %s: %s\n", out.c_str(),
                 error.message().c_str());
    return 1;
  }

  std::printf(
      "Starting a private desktop: session and system buses, an X server with the\n"
      "accessibility bus, PulseAudio, a notification server, UPower and a tray host…\n");
  HushwickDesktop desktop(HUSHWICK_PROGRAM, HUSHWICK_DEMO_PAGES);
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
  demo.step(
      "start", "hushwick starts; no headset is plugged in yet",
      [&] {
        if (!desktop.unplugHeadset()) return false;
        const auto failure = desktop.startHushwick();
        if (!failure.empty()) demo.note(failure);
        return failure.empty();
      },
      [](const Labels& rows) { return statusIs(rows, "Jabra not connected"); });
  demo.step(
      "plug-in", "The Jabra Speak2 75 is plugged in (its input source appears)",
      [&] { return desktop.plugInHeadset(); },
      [](const Labels& rows) { return statusIs(rows, "Not on a call"); });
  demo.step(
      "mute", "Mute on the headset (its input volume drops to 0)",
      [&] { return desktop.pressMute(); },
      [](const Labels& rows) { return eventIs(rows, "Mute → Teams"); }, "Unmute (");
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
      [](const Labels& rows) { return statusIs(rows, "On a call — muted"); });
  demo.step(
      "teams-unmute", "In the meeting the user clicks Unmute; the headset follows",
      [&] { return desktop.page().pressButton(); },
      [](const Labels& rows) { return eventIs(rows, "Teams unmuted → Jabra"); }, "Mute (");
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
      [](const Labels& rows) { return eventIs(rows, "Call started — battery 29%, notified"); });
  for (const auto& notification : desktop.notifications()) {
    demo.note("notification shown: \"" + notification.summary + "\" — \"" + notification.body +
              "\"");
  }
  if (desktop.notifications().empty()) demo.fail("no notification was shown");

  std::printf("\n%02d. The user chooses \"Quit Hushwick\"\n", demo.number() + 1);
  desktop.endCall();
  if (!desktop.activateRow("Quit Hushwick")) demo.fail("the menu has no \"Quit Hushwick\"");
  const auto status =
      desktop.hushwick().waitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (status) {
    demo.note("hushwick ended with status " + std::to_string(*status));
    if (*status != 0) demo.fail("(a status other than 0)");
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
  std::printf("\nEverything is in %s%s\n", out.c_str(),
              demo.ok() ? "." : "; some steps did not go as they should (see above).");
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
