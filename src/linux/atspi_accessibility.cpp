#include "linux/atspi_accessibility.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace hushwick::linux_platform {
namespace {

constexpr std::string_view kRole = "AXRole";
constexpr std::string_view kTitle = "AXTitle";
constexpr std::string_view kDescription = "AXDescription";
constexpr std::string_view kHelp = "AXHelp";
constexpr std::string_view kDOMIdentifier = "AXDOMIdentifier";
constexpr std::string_view kChildren = "AXChildren";
constexpr std::string_view kPress = "AXPress";
// Asked of Teams' web view on macOS; AT-SPI applications expose their tree without them.
constexpr std::array<std::string_view, 2> kAcceptedBooleanAttributes = {"AXManualAccessibility",
                                                                        "AXEnhancedUserInterface"};

// The action that stands for a press, by the names toolkits give it, in order of preference.
constexpr std::array<std::string_view, 4> kPressActionNames = {"press", "click", "activate",
                                                               "doDefault"};

// libatspi's own defaults, in force until a messaging timeout is set.
constexpr int kDefaultTimeoutMilliseconds = 800;
constexpr int kDefaultStartupTimeoutMilliseconds = 15000;
// The accessibility status lives in the bus launcher, a local service that answers at once.
constexpr int kStatusTimeoutMilliseconds = 1000;

constexpr const char* kStatusBusName = "org.a11y.Bus";
constexpr const char* kStatusObjectPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kIsEnabled = "IsEnabled";
constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";

constexpr std::array<std::string_view, 2> kTeamsApplicationNames = {"teams-for-linux",
                                                                    "Microsoft Teams"};
constexpr std::string_view kTeamsFrameText = "Microsoft Teams";

// The accessibility role names of the other platform, so that roles compare and log alike.
const char* roleName(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXCheckBox";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "AXMenuButton";
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB:
      return "AXRadioButton";
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "AXWindow";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
      return "AXStaticText";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXTextField";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "AXImage";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST:
      return "AXList";
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_TABLE_ROW:
      return "AXRow";
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return "AXCell";
    case ATSPI_ROLE_TREE:
      return "AXOutline";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return "AXProgressIndicator";
    case ATSPI_ROLE_SCROLL_PANE:
      return "AXScrollArea";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_SPLIT_PANE:
      return "AXSplitGroup";
    case ATSPI_ROLE_SEPARATOR:
      return "AXSplitter";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_NOTIFICATION:
    case ATSPI_ROLE_LOG:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_INFO_BAR:
    case ATSPI_ROLE_EMBEDDED:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return "AXGroup";
    default:
      return "AXUnknown";
  }
}

bool contains(const auto& names, std::string_view name) {
  for (const auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

std::string text(const GCharPtr& value) { return value ? std::string(value.get()) : std::string(); }

const char* busNameOf(AtspiAccessible* accessible) {
  AtspiObject* object = ATSPI_OBJECT(accessible);
  return object->app != nullptr ? object->app->bus_name : nullptr;
}

GObjectRef<GDBusConnection> sessionBus() {
  GErrorSlot error;
  return GObjectRef<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

}  // namespace

// What a handle made here keeps: libatspi's object (none for an application that was not
// found), and the turn in which it was last known to exist.
class AtspiAccessibility::Element final : public AccessibilityElement::Object {
 public:
  Element(AtspiAccessibleRef accessible, std::uint64_t turn)
      : confirmedTurn(turn), accessible_(std::move(accessible)) {}

  [[nodiscard]] AtspiAccessible* get() const { return accessible_.get(); }

  // Handles are shared as const; the check result is bookkeeping, not the element's value.
  mutable std::uint64_t confirmedTurn;

 private:
  AtspiAccessibleRef accessible_;
};

AtspiAccessibility::AtspiAccessibility() : timeoutMilliseconds_(kDefaultTimeoutMilliseconds) {
  atspi_init();
  desktop_ = AtspiAccessibleRef::adopt(atspi_get_desktop(0));
  // Caching for the desktop is the default for every application under it. Roles, names,
  // descriptions and states come from the cache, kept current by the applications' events.
  // Children do not: Chromium adds its web content without an event the cache hears when the
  // cache was filled before (the usual case: this program starts first), so a cached list
  // would never show the meeting. Object attributes neither: no event tells of their change.
  if (desktop_)
    atspi_accessible_set_cache_mask(
        desktop_.get(), static_cast<AtspiCache>(ATSPI_CACHE_DEFAULT & ~ATSPI_CACHE_CHILDREN));
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() {
  auto bus = sessionBus();
  if (!bus) return false;
  GErrorSlot error;
  auto reply = adoptVariant(g_dbus_connection_call_sync(
      bus.get(), kStatusBusName, kStatusObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kStatusInterface, kIsEnabled), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kStatusTimeoutMilliseconds, nullptr, error.out()));
  if (!reply) return false;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  auto enabled = adoptVariant(boxed);
  return enabled && g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(enabled.get()) != 0;
}

void AtspiAccessibility::promptForTrust() {
  auto bus = sessionBus();
  if (!bus) return;
  GErrorSlot error;
  // Whether it took is asked separately, as with the trust prompt.
  auto reply = adoptVariant(g_dbus_connection_call_sync(
      bus.get(), kStatusBusName, kStatusObjectPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kStatusInterface, kIsEnabled, g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kStatusTimeoutMilliseconds, nullptr, error.out()));
}

AccessibilityElement AtspiAccessibility::createApplication(std::int32_t processIdentifier) {
  beginTurn();
  for (auto& application : desktopApplications()) {
    if (application.processIdentifier == processIdentifier) {
      // Turn 0: the first message to it checks that it is still there.
      return AccessibilityElement(std::make_shared<Element>(std::move(application.accessible), 0));
    }
  }
  return AccessibilityElement(std::make_shared<Element>(AtspiAccessibleRef(), 0));
}

AXError AtspiAccessibility::setMessagingTimeout(const AccessibilityElement& element,
                                                float seconds) {
  if (element.as<Element>() == nullptr || !std::isfinite(seconds) || seconds < 0.0F) {
    return kAXErrorIllegalArgument;
  }
  // libatspi has one timeout for the whole process; zero restores its defaults.
  if (seconds == 0.0F) {
    timeoutMilliseconds_ = kDefaultTimeoutMilliseconds;
    atspi_set_timeout(kDefaultTimeoutMilliseconds, kDefaultStartupTimeoutMilliseconds);
    return kAXErrorSuccess;
  }
  const double milliseconds = std::ceil(static_cast<double>(seconds) * 1000.0);
  timeoutMilliseconds_ =
      milliseconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
  // An application that has just started gets no longer than any other.
  atspi_set_timeout(timeoutMilliseconds_, timeoutMilliseconds_);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::setBooleanAttributeTrue(const AccessibilityElement& element,
                                                    std::string_view attribute) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!contains(kAcceptedBooleanAttributes, attribute)) return kAXErrorAttributeUnsupported;
  return handle->get() != nullptr ? kAXErrorSuccess : kAXErrorInvalidUIElement;
}

AXError AtspiAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                               std::string_view attribute, AttributeValue& value) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  // Answered without a message: AT-SPI has no help text, and no other attribute maps.
  if (attribute == kHelp) return kAXErrorAttributeUnsupported;
  const bool known = attribute == kRole || attribute == kTitle || attribute == kDescription ||
                     attribute == kDOMIdentifier || attribute == kChildren;
  if (!known) return kAXErrorAttributeUnsupported;
  if (handle->get() == nullptr) return kAXErrorInvalidUIElement;
  if (const AXError code = confirm(*handle); code != kAXErrorSuccess) return code;

  AtspiAccessible* accessible = handle->get();
  if (attribute == kChildren) return readChildren(*handle, value);
  if (attribute == kDOMIdentifier) return readDOMIdentifier(*handle, value);

  GErrorSlot error;
  if (attribute == kRole) {
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error) return failureOf(*handle, kAXErrorCannotComplete);
    value = std::string(roleName(role));
    return kAXErrorSuccess;
  }
  GCharPtr read(attribute == kTitle ? atspi_accessible_get_name(accessible, error.out())
                                    : atspi_accessible_get_description(accessible, error.out()));
  if (error || !read) return failureOf(*handle, kAXErrorCannotComplete);
  value = text(read);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readChildren(const Element& element, AttributeValue& value) {
  AtspiAccessible* accessible = element.get();
  GErrorSlot error;
  const gint count = atspi_accessible_get_child_count(accessible, error.out());
  if (error || count < 0) return failureOf(element, kAXErrorCannotComplete);
  std::vector<AccessibilityElement> children;
  children.reserve(static_cast<std::size_t>(count));
  for (gint index = 0; index < count; ++index) {
    auto child = AtspiAccessibleRef::adopt(
        atspi_accessible_get_child_at_index(accessible, index, error.out()));
    if (error) return failureOf(element, kAXErrorCannotComplete);
    // A child that went between the count and its fetch is simply not listed.
    if (!child) continue;
    // Listed by an element checked in this turn, from the same cache: as current as it is.
    children.emplace_back(std::make_shared<Element>(std::move(child), turn_));
  }
  value = std::move(children);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readDOMIdentifier(const Element& element, AttributeValue& value) {
  GErrorSlot error;
  GHashTablePtr attributes(atspi_accessible_get_attributes(element.get(), error.out()));
  if (error || !attributes) return failureOf(element, kAXErrorCannotComplete);
  // Chromium puts the HTML id among the object attributes.
  const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "id"));
  if (id == nullptr) return kAXErrorNoValue;
  value = std::string(id);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::performAction(const AccessibilityElement& element,
                                          std::string_view action) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (action != kPress) return kAXErrorActionUnsupported;
  if (handle->get() == nullptr) return kAXErrorInvalidUIElement;
  if (const AXError code = confirm(*handle); code != kAXErrorSuccess) return code;

  auto actions = AtspiActionRef::adopt(atspi_accessible_get_action_iface(handle->get()));
  if (!actions) return kAXErrorActionUnsupported;
  GErrorSlot error;
  const gint count = atspi_action_get_n_actions(actions.get(), error.out());
  if (error) return failureOf(*handle, kAXErrorCannotComplete);
  if (count <= 0) return kAXErrorActionUnsupported;

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (gint index = 0; index < count; ++index) {
    GCharPtr name(atspi_action_get_action_name(actions.get(), index, error.out()));
    if (error) return failureOf(*handle, kAXErrorCannotComplete);
    names.push_back(text(name));
  }
  gint chosen = 0;
  for (const auto preferred : kPressActionNames) {
    const auto found = std::find(names.begin(), names.end(), preferred);
    if (found != names.end()) {
      chosen = static_cast<gint>(found - names.begin());
      break;
    }
  }
  const gboolean done = atspi_action_do_action(actions.get(), chosen, error.out());
  if (error) return failureOf(*handle, kAXErrorCannotComplete);
  // A refusal by a living application is a plain failure; a vanished one answers nothing.
  if (done == 0) return failureOf(*handle, kAXErrorFailure);
  return kAXErrorSuccess;
}

std::vector<RunningApplication> AtspiAccessibility::runningApplications() {
  beginTurn();
  std::vector<RunningApplication> out;
  for (auto& application : desktopApplications()) {
    RunningApplication entry;
    entry.processIdentifier = application.processIdentifier;
    if (showsTeams(application.accessible.get())) {
      // The desktop's list comes from the cache too; a Teams that died since must not look
      // present, so it has to answer before it is reported.
      if (askAlive(application.accessible.get()) != kAXErrorSuccess) continue;
      entry.bundleIdentifier = std::string(kTeamsBundleIdentifier);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<AtspiAccessibility::DesktopApplication> AtspiAccessibility::desktopApplications() {
  std::vector<DesktopApplication> out;
  if (!desktop_) return out;
  GErrorSlot error;
  const gint count = atspi_accessible_get_child_count(desktop_.get(), error.out());
  if (error || count <= 0) return out;
  for (gint index = 0; index < count; ++index) {
    auto application = AtspiAccessibleRef::adopt(
        atspi_accessible_get_child_at_index(desktop_.get(), index, error.out()));
    if (error || !application) continue;
    const auto pid = processIdentifier(application.get());
    if (!pid) continue;
    out.push_back({std::move(application), *pid});
  }
  return out;
}

std::optional<std::int32_t> AtspiAccessibility::processIdentifier(AtspiAccessible* application) {
  const char* busName = busNameOf(application);
  if (busName == nullptr || *busName == '\0' || gone_.contains(busName)) return std::nullopt;
  // A bus name belongs to one connection, so to one process, for as long as it exists.
  if (const auto known = processIdentifiers_.find(busName); known != processIdentifiers_.end()) {
    return known->second;
  }
  GErrorSlot error;
  const guint pid = atspi_accessible_get_process_id(application, error.out());
  if (error || pid == 0 || pid > static_cast<guint>(INT32_MAX)) return std::nullopt;
  const auto value = static_cast<std::int32_t>(pid);
  processIdentifiers_.emplace(busName, value);
  return value;
}

bool AtspiAccessibility::showsTeams(AtspiAccessible* application) {
  GErrorSlot error;
  GCharPtr name(atspi_accessible_get_name(application, error.out()));
  if (!error && name && contains(kTeamsApplicationNames, name.get())) return true;
  // Teams in a browser, or installed from one as a web app: the browser's window shows it.
  const gint count = atspi_accessible_get_child_count(application, error.out());
  if (error) return false;
  for (gint index = 0; index < count; ++index) {
    auto frame = AtspiAccessibleRef::adopt(
        atspi_accessible_get_child_at_index(application, index, error.out()));
    if (error || !frame) continue;
    if (atspi_accessible_get_role(frame.get(), error.out()) != ATSPI_ROLE_FRAME || error) continue;
    GCharPtr title(atspi_accessible_get_name(frame.get(), error.out()));
    if (!error && title && text(title).find(kTeamsFrameText) != std::string::npos) return true;
  }
  return false;
}

void AtspiAccessibility::beginTurn() { ++turn_; }

AXError AtspiAccessibility::confirm(const Element& element) {
  if (element.confirmedTurn == turn_) return kAXErrorSuccess;
  const AXError code = askAlive(element.get());
  if (code != kAXErrorSuccess) return code;
  element.confirmedTurn = turn_;
  if (!turnEnd_) {
    // The main loop delivers the events that change the cache: once it has run, what was
    // checked before is checked again.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer self) -> gboolean {
          auto* adapter = static_cast<AtspiAccessibility*>(self);
          adapter->beginTurn();
          adapter->turnEnd_.reset();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, g_main_context_default());
    turnEnd_ = GlibSource(idle);
  }
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::askAlive(AtspiAccessible* accessible) {
  if (accessible == nullptr) return kAXErrorInvalidUIElement;
  const char* busName = busNameOf(accessible);
  const char* path = ATSPI_OBJECT(accessible)->path;
  if (busName == nullptr || *busName == '\0' || path == nullptr) return kAXErrorInvalidUIElement;
  if (gone_.contains(busName)) return kAXErrorInvalidUIElement;
  DBusConnection* bus = atspi_get_a11y_bus();
  if (bus == nullptr) return kAXErrorCannotComplete;

  // Asked of the application, not of the bus: a dead process can never answer it, and a live
  // one reports an element it no longer has as defunct.
  DBusMessagePtr call(
      dbus_message_new_method_call(busName, path, kAccessibleInterface, "GetState"));
  if (!call) return kAXErrorFailure;
  DBusErrorSlot error;
  DBusMessagePtr reply(dbus_connection_send_with_reply_and_block(
      bus, call.get(), timeoutMilliseconds_, error.get()));
  if (!reply) return classifyFailure(busName, error);

  DBusMessageIter iter;
  DBusMessageIter words;
  if (dbus_message_iter_init(reply.get(), &iter) == 0 ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return kAXErrorFailure;
  }
  dbus_message_iter_recurse(&iter, &words);
  if (dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32) {
    // States are bit positions across the words; defunct is in the first.
    dbus_uint32_t low = 0;
    dbus_message_iter_get_basic(&words, &low);
    if ((low & (1U << ATSPI_STATE_DEFUNCT)) != 0) return kAXErrorInvalidUIElement;
  }
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::classifyFailure(const std::string& busName,
                                            const DBusErrorSlot& error) {
  const std::string_view name = error.name();
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
    markGone(busName);
    return kAXErrorInvalidUIElement;
  }
  if (name == DBUS_ERROR_UNKNOWN_OBJECT || name == DBUS_ERROR_UNKNOWN_METHOD ||
      name == DBUS_ERROR_UNKNOWN_INTERFACE) {
    return kAXErrorInvalidUIElement;
  }
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    // No reply is also what a call gets when its recipient disconnects: the bus tells which.
    DBusConnection* bus = atspi_get_a11y_bus();
    DBusErrorSlot ownerError;
    if (bus != nullptr && dbus_bus_name_has_owner(bus, busName.c_str(), ownerError.get()) == 0 &&
        !ownerError) {
      markGone(busName);
      return kAXErrorInvalidUIElement;
    }
    return kAXErrorCannotComplete;
  }
  return kAXErrorCannotComplete;
}

AXError AtspiAccessibility::failureOf(const Element& element, AXError whenAlive) {
  // Checked afresh whatever the turn: the element may have gone since its check.
  element.confirmedTurn = 0;
  const AXError code = askAlive(element.get());
  return code != kAXErrorSuccess ? code : whenAlive;
}

void AtspiAccessibility::markGone(const std::string& busName) {
  gone_.insert(busName);
  processIdentifiers_.erase(busName);
}

}  // namespace hushwick::linux_platform
