#include "linux/atspi_accessibility.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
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

// libatspi's default, in force until a messaging timeout is set.
constexpr int kDefaultTimeoutMilliseconds = 800;
// The accessibility status lives in the bus launcher, a local service that answers at once.
constexpr int kStatusTimeoutMilliseconds = 1000;

constexpr const char* kStatusBusName = "org.a11y.Bus";
constexpr const char* kStatusObjectPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kIsEnabled = "IsEnabled";
constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kActionInterface = "org.a11y.atspi.Action";
constexpr const char* kApplicationInterface = "org.a11y.atspi.Application";
constexpr const char* kRegistryBusName = "org.a11y.atspi.Registry";
// Every application's root, and the registry's desktop, live at this path.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// What an application sends in place of a reference to an object it no longer has.
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// Messages asked ahead and not yet answered, at most.
constexpr std::size_t kAheadWindow = 256;
// A direct connection unused this long is closed: outside a call nothing is asked of Teams.
constexpr guint kPeerIdleSeconds = 5;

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

GObjectRef<GDBusConnection> sessionBus() {
  GErrorSlot error;
  return GObjectRef<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

DBusMessage* methodCall(const std::string& busName, const std::string& path, const char* interface,
                        const char* method) {
  return dbus_message_new_method_call(busName.c_str(), path.c_str(), interface, method);
}

DBusMessage* propertyCall(const std::string& busName, const std::string& path,
                          const char* interface, const char* property) {
  DBusMessage* call = methodCall(busName, path, kPropertiesInterface, "Get");
  if (call != nullptr &&
      dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                               DBUS_TYPE_INVALID) == 0) {
    dbus_message_unref(call);
    return nullptr;
  }
  return call;
}

DBusMessage* indexedCall(const std::string& busName, const std::string& path, const char* interface,
                         const char* method, dbus_int32_t index) {
  DBusMessage* call = methodCall(busName, path, interface, method);
  if (call != nullptr &&
      dbus_message_append_args(call, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID) == 0) {
    dbus_message_unref(call);
    return nullptr;
  }
  return call;
}

// The first argument of a reply, when it has the type wanted.
bool firstArgument(DBusMessage* reply, int type, DBusMessageIter& iter) {
  return reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
         dbus_message_iter_init(reply, &iter) != 0 && dbus_message_iter_get_arg_type(&iter) == type;
}

std::optional<dbus_uint32_t> uint32Reply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_UINT32, iter)) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<bool> booleanReply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_BOOLEAN, iter)) return std::nullopt;
  dbus_bool_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value != 0;
}

std::optional<std::string> stringReply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_STRING, iter)) return std::nullopt;
  const char* value = nullptr;
  dbus_message_iter_get_basic(&iter, &value);
  return std::string(value != nullptr ? value : "");
}

// A property's value: Properties.Get answers with a variant.
bool variantReply(DBusMessage* reply, int type, DBusMessageIter& value) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_VARIANT, iter)) return false;
  dbus_message_iter_recurse(&iter, &value);
  return dbus_message_iter_get_arg_type(&value) == type;
}

std::optional<std::string> stringPropertyReply(DBusMessage* reply) {
  DBusMessageIter value;
  if (!variantReply(reply, DBUS_TYPE_STRING, value)) return std::nullopt;
  const char* text = nullptr;
  dbus_message_iter_get_basic(&value, &text);
  return std::string(text != nullptr ? text : "");
}

std::optional<dbus_int32_t> int32PropertyReply(DBusMessage* reply) {
  DBusMessageIter value;
  if (!variantReply(reply, DBUS_TYPE_INT32, value)) return std::nullopt;
  dbus_int32_t number = 0;
  dbus_message_iter_get_basic(&value, &number);
  return number;
}

// A state set: bit positions across the words; defunct is in the first.
std::optional<bool> defunctReply(DBusMessage* reply) {
  DBusMessageIter iter;
  DBusMessageIter words;
  if (!firstArgument(reply, DBUS_TYPE_ARRAY, iter)) return std::nullopt;
  dbus_message_iter_recurse(&iter, &words);
  if (dbus_message_iter_get_arg_type(&words) != DBUS_TYPE_UINT32) return false;
  dbus_uint32_t low = 0;
  dbus_message_iter_get_basic(&words, &low);
  return (low & (1U << ATSPI_STATE_DEFUNCT)) != 0;
}

struct ObjectReference {
  std::string busName;
  std::string path;
};

// A list of object references, `a(so)`, as GetChildren answers.
std::optional<std::vector<ObjectReference>> referencesReply(DBusMessage* reply) {
  DBusMessageIter iter;
  DBusMessageIter entries;
  if (!firstArgument(reply, DBUS_TYPE_ARRAY, iter)) return std::nullopt;
  std::vector<ObjectReference> out;
  dbus_message_iter_recurse(&iter, &entries);
  while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&entries, &fields);
    const char* busName = nullptr;
    const char* path = nullptr;
    if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&fields, &busName);
      dbus_message_iter_next(&fields);
      if (dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_OBJECT_PATH) {
        dbus_message_iter_get_basic(&fields, &path);
      }
    }
    // The null object stands for a child that went between the list and its reference.
    if (busName != nullptr && *busName != '\0' && path != nullptr &&
        std::strcmp(path, kNullPath) != 0) {
      out.push_back({busName, path});
    }
    dbus_message_iter_next(&entries);
  }
  return out;
}

// One entry of a string dictionary, `a{ss}`, at `iter`. Absent when it is no such dictionary;
// empty inside when the entry is missing.
std::optional<std::optional<std::string>> dictionaryEntry(DBusMessageIter& iter,
                                                          std::string_view key) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    const char* name = nullptr;
    const char* value = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &name);
      dbus_message_iter_next(&entry);
      if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&entry, &value);
      }
    }
    if (name != nullptr && value != nullptr && key == name) {
      return std::optional<std::string>(std::string(value));
    }
    dbus_message_iter_next(&entries);
  }
  return std::optional<std::string>();
}

// One property of a GetAll reply, `a{sv}`: `value` is left on the variant's content.
bool propertyOf(DBusMessage* reply, std::string_view name, DBusMessageIter& value) {
  DBusMessageIter iter;
  DBusMessageIter entries;
  if (!firstArgument(reply, DBUS_TYPE_ARRAY, iter)) return false;
  dbus_message_iter_recurse(&iter, &entries);
  while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      if (key != nullptr && name == key &&
          dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&entry, &value);
        return true;
      }
    }
    dbus_message_iter_next(&entries);
  }
  return false;
}

bool isButtonRole(std::string_view role) { return role == "AXButton" || role == "AXCheckBox"; }

}  // namespace

// One message sent without waiting: its reply is waited for when it is needed, and a call
// dropped before that is cancelled. Counted in flight from sending until then.
class AtspiAccessibility::PendingCall {
 public:
  PendingCall() = default;
  PendingCall(DBusPendingCall* pending, std::shared_ptr<std::size_t> inFlight)
      : pending_(pending), inFlight_(std::move(inFlight)) {
    ++*inFlight_;
  }
  PendingCall(PendingCall&& other) noexcept
      : pending_(std::exchange(other.pending_, nullptr)), inFlight_(std::move(other.inFlight_)) {}
  PendingCall& operator=(PendingCall&& other) noexcept {
    if (this != &other) {
      drop();
      pending_ = std::exchange(other.pending_, nullptr);
      inFlight_ = std::move(other.inFlight_);
    }
    return *this;
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { drop(); }

  explicit operator bool() const { return pending_ != nullptr; }

  // Blocks until the reply (an error reply when the timeout passed); null for an empty call.
  DBusMessagePtr wait() {
    if (pending_ == nullptr) return {};
    dbus_pending_call_block(pending_);
    DBusMessagePtr reply(dbus_pending_call_steal_reply(pending_));
    release();
    return reply;
  }

 private:
  void drop() {
    if (pending_ == nullptr) return;
    dbus_pending_call_cancel(pending_);
    release();
  }
  void release() {
    dbus_pending_call_unref(pending_);
    pending_ = nullptr;
    --*inFlight_;
  }

  DBusPendingCall* pending_ = nullptr;
  std::shared_ptr<std::size_t> inFlight_;
};

// What one turn asked of an element: each question once, its reply kept for the rest of the
// turn.
struct AtspiAccessibility::Answers {
  struct Slot {
    bool asked = false;
    PendingCall call;
    DBusMessagePtr reply;
  };
  std::uint64_t turn = 0;
  std::array<Slot, static_cast<std::size_t>(Read::count)> slots;

  Slot& operator[](Read read) { return slots[static_cast<std::size_t>(read)]; }
};

// What a handle made here keeps: the object's bus name and path (empty for an application that
// was not found), the turn in which it was last known to exist, and that turn's answers.
class AtspiAccessibility::Element final : public AccessibilityElement::Object {
 public:
  Element(std::string busName, std::string path, std::uint64_t turn)
      : confirmedTurn(turn), busName_(std::move(busName)), path_(std::move(path)) {}

  [[nodiscard]] bool exists() const { return !busName_.empty() && !path_.empty(); }
  [[nodiscard]] const std::string& busName() const { return busName_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Handles are shared as const; checks and answers are bookkeeping, not the element's value.
  mutable std::uint64_t confirmedTurn;
  mutable Answers answers;

 private:
  std::string busName_;
  std::string path_;
};

AtspiAccessibility::AtspiAccessibility() : timeoutMilliseconds_(kDefaultTimeoutMilliseconds) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() {
  // Asked afresh every time over a connection of our own: the switch may flip at any moment, and
  // a blocking call on it costs one round trip to the launcher without a hop through another
  // thread.
  DBusConnection* bus = sessionConnection();
  if (bus == nullptr) return false;
  const char* interface = kStatusInterface;
  const char* property = kIsEnabled;
  DBusMessagePtr call(
      dbus_message_new_method_call(kStatusBusName, kStatusObjectPath, kPropertiesInterface, "Get"));
  if (!call || dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                        &property, DBUS_TYPE_INVALID) == 0) {
    return false;
  }
  dbus_message_set_auto_start(call.get(), FALSE);
  DBusErrorSlot error;
  DBusMessagePtr reply(dbus_connection_send_with_reply_and_block(
      bus, call.get(), kStatusTimeoutMilliseconds, error.get()));
  DBusMessageIter value;
  if (!reply || !variantReply(reply.get(), DBUS_TYPE_BOOLEAN, value)) return false;
  dbus_bool_t enabled = 0;
  dbus_message_iter_get_basic(&value, &enabled);
  return enabled != 0;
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
  // The listing just made, when nothing ran since (the caller lists the applications right
  // before it makes one's element); otherwise the registry is asked again.
  if (listingTurn_ != turn_) listing_ = desktopApplications();
  beginTurn();
  for (auto& application : listing_) {
    if (application.processIdentifier == processIdentifier) {
      // Turn 0: the first message to it checks that it is still there.
      return AccessibilityElement(std::make_shared<Element>(std::move(application.busName),
                                                            std::move(application.path), 0));
    }
  }
  return AccessibilityElement(std::make_shared<Element>("", "", 0));
}

AXError AtspiAccessibility::setMessagingTimeout(const AccessibilityElement& element,
                                                float seconds) {
  if (element.as<Element>() == nullptr || !std::isfinite(seconds) || seconds < 0.0F) {
    return kAXErrorIllegalArgument;
  }
  // One timeout for every message this adapter sends; zero restores the default.
  if (seconds == 0.0F) {
    timeoutMilliseconds_ = kDefaultTimeoutMilliseconds;
    return kAXErrorSuccess;
  }
  const double milliseconds = std::ceil(static_cast<double>(seconds) * 1000.0);
  timeoutMilliseconds_ =
      milliseconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::setBooleanAttributeTrue(const AccessibilityElement& element,
                                                    std::string_view attribute) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (!contains(kAcceptedBooleanAttributes, attribute)) return kAXErrorAttributeUnsupported;
  return handle->exists() ? kAXErrorSuccess : kAXErrorInvalidUIElement;
}

AXError AtspiAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                               std::string_view attribute, AttributeValue& value) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  // Answered without a message: AT-SPI has no help text, and no other attribute maps.
  if (attribute == kHelp) return kAXErrorAttributeUnsupported;
  Read read = Read::count;
  if (attribute == kRole) read = Read::role;
  // A label or the DOM identifier: all three come with the element's properties, in one
  // message.
  if (attribute == kTitle || attribute == kDescription || attribute == kDOMIdentifier) {
    read = Read::properties;
  }
  if (attribute == kChildren) read = Read::children;
  if (read == Read::count) return kAXErrorAttributeUnsupported;
  if (!handle->exists()) return kAXErrorInvalidUIElement;

  // From here on, its messages go straight to the application.
  openDirectConnection(handle->busName());
  // Children dropped by the caller since the last read are not asked after.
  askAhead();
  // The check and the read travel together: one round trip, not two. An element not listed in
  // this turn is one held from before, in practice the button found by an earlier walk, whose
  // labels are read next: they go with the check too.
  if (handle->confirmedTurn != turn_) {
    ask(*handle, Read::state);
    if (read == Read::role) ask(*handle, Read::properties);
  }
  ask(*handle, read);
  if (const AXError code = confirm(*handle); code != kAXErrorSuccess) return code;

  if (read == Read::role) return readRole(*handle, value);
  if (read == Read::children) return readChildren(*handle, value);
  if (attribute == kDOMIdentifier) return readDOMIdentifier(*handle, value);
  return readText(*handle, attribute == kTitle ? Read::name : Read::description, value);
}

AXError AtspiAccessibility::readRole(const Element& element, AttributeValue& value) {
  DBusMessage* reply = answer(element, Read::role);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  const auto role = uint32Reply(reply);
  if (!role) return kAXErrorCannotComplete;
  const std::string_view name = roleName(static_cast<AtspiRole>(*role));
  // Whoever asks a button's role asks for its labels next.
  if (isButtonRole(name)) ask(element, Read::properties);
  value = std::string(name);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readText(const Element& element, Read read, AttributeValue& value) {
  DBusMessage* reply = answer(element, Read::properties);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  DBusMessageIter property;
  if (propertyOf(reply, read == Read::name ? "Name" : "Description", property)) {
    if (dbus_message_iter_get_arg_type(&property) != DBUS_TYPE_STRING) {
      return kAXErrorCannotComplete;
    }
    const char* text = nullptr;
    dbus_message_iter_get_basic(&property, &text);
    value = std::string(text != nullptr ? text : "");
    return kAXErrorSuccess;
  }
  // An application that leaves it out of its properties is asked for it alone.
  reply = answer(element, read);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  auto text = stringPropertyReply(reply);
  if (!text) return kAXErrorCannotComplete;
  value = std::move(*text);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readChildren(const Element& element, AttributeValue& value) {
  DBusMessage* reply = answer(element, Read::children);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  auto references = referencesReply(reply);
  if (!references) return kAXErrorCannotComplete;
  std::vector<AccessibilityElement> children;
  children.reserve(references->size());
  for (auto& reference : *references) {
    // Listed by an element checked in this turn, just now: as current as it is.
    auto child =
        std::make_shared<Element>(std::move(reference.busName), std::move(reference.path), turn_);
    ahead_.push_back(child);
    children.emplace_back(std::move(child));
  }
  value = std::move(children);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::readDOMIdentifier(const Element& element, AttributeValue& value) {
  DBusMessage* reply = answer(element, Read::properties);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  // Chromium puts the HTML id among the object attributes, which newer AT-SPI services list
  // with the properties; others are asked for the attributes alone.
  std::optional<std::optional<std::string>> id;
  DBusMessageIter property;
  if (propertyOf(reply, "Attributes", property)) {
    id = dictionaryEntry(property, "id");
  } else {
    reply = answer(element, Read::attributes);
    if (reply == nullptr) return kAXErrorCannotComplete;
    if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
      return code;
    }
    DBusMessageIter iter;
    if (firstArgument(reply, DBUS_TYPE_ARRAY, iter)) id = dictionaryEntry(iter, "id");
  }
  if (!id) return kAXErrorCannotComplete;
  if (!*id) return kAXErrorNoValue;
  value = std::move(**id);
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::performAction(const AccessibilityElement& element,
                                          std::string_view action) {
  const auto* handle = element.as<Element>();
  if (handle == nullptr) return kAXErrorIllegalArgument;
  if (action != kPress) return kAXErrorActionUnsupported;
  if (!handle->exists()) return kAXErrorInvalidUIElement;
  const std::string& busName = handle->busName();
  const std::string& path = handle->path();

  if (handle->confirmedTurn != turn_) ask(*handle, Read::state);
  auto countCall = send(propertyCall(busName, path, kActionInterface, "NActions"));
  if (const AXError code = confirm(*handle); code != kAXErrorSuccess) return code;
  const DBusMessagePtr countReply = countCall.wait();
  if (!countReply) return kAXErrorCannotComplete;
  const auto count = int32PropertyReply(countReply.get());
  // An element without the action interface answers with an error of its own choosing.
  if (!count) return recheck(*handle, kAXErrorActionUnsupported);
  if (*count <= 0) return kAXErrorActionUnsupported;

  std::vector<PendingCall> nameCalls;
  nameCalls.reserve(static_cast<std::size_t>(*count));
  for (dbus_int32_t index = 0; index < *count; ++index) {
    nameCalls.push_back(send(indexedCall(busName, path, kActionInterface, "GetName", index)));
  }
  std::vector<std::string> names;
  names.reserve(nameCalls.size());
  for (auto& call : nameCalls) {
    const DBusMessagePtr reply = call.wait();
    if (!reply) return kAXErrorCannotComplete;
    if (const AXError code = replyError(busName, reply.get()); code != kAXErrorSuccess) {
      return code;
    }
    names.push_back(stringReply(reply.get()).value_or(""));
  }
  dbus_int32_t chosen = 0;
  for (const auto preferred : kPressActionNames) {
    const auto found = std::find(names.begin(), names.end(), preferred);
    if (found != names.end()) {
      chosen = static_cast<dbus_int32_t>(found - names.begin());
      break;
    }
  }
  // A press changes the element: nothing read of it before counts afterwards.
  handle->answers = Answers{};
  const DBusMessagePtr reply =
      send(indexedCall(busName, path, kActionInterface, "DoAction", chosen)).wait();
  if (!reply) return kAXErrorCannotComplete;
  if (const AXError code = replyError(busName, reply.get()); code != kAXErrorSuccess) return code;
  const auto done = booleanReply(reply.get());
  if (!done) return kAXErrorCannotComplete;
  // The application answered, so it lives: a refusal is a plain failure.
  return *done ? kAXErrorSuccess : kAXErrorFailure;
}

std::vector<RunningApplication> AtspiAccessibility::runningApplications() {
  beginTurn();
  std::vector<RunningApplication> out;
  listing_ = desktopApplications();
  listingTurn_ = turn_;
  // The listing holds until the main loop next runs.
  armTurnEnd();
  const auto& applications = listing_;
  const auto teams = showTeams(applications);
  for (std::size_t index = 0; index < applications.size(); ++index) {
    RunningApplication entry;
    entry.processIdentifier = applications[index].processIdentifier;
    if (teams[index]) entry.bundleIdentifier = std::string(kTeamsBundleIdentifier);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<bool> AtspiAccessibility::showTeams(
    const std::vector<DesktopApplication>& applications) {
  struct Candidate {
    PendingCall state;
    PendingCall name;
    PendingCall windows;
    std::vector<std::pair<PendingCall, PendingCall>> frames;  // role, name
  };
  // Every question of one stage goes out before any answer is waited for, so listing the
  // applications costs two round trips however many there are.
  std::vector<Candidate> candidates(applications.size());
  for (std::size_t index = 0; index < applications.size(); ++index) {
    const auto& application = applications[index];
    auto& candidate = candidates[index];
    // The registry may still list a Teams that died; it must answer before it is reported.
    candidate.state =
        send(methodCall(application.busName, application.path, kAccessibleInterface, "GetState"));
    candidate.name =
        send(propertyCall(application.busName, application.path, kAccessibleInterface, "Name"));
    // Teams in a browser, or installed from one as a web app: the browser's window shows it.
    candidate.windows = send(
        methodCall(application.busName, application.path, kAccessibleInterface, "GetChildren"));
  }
  std::vector<bool> named(applications.size(), false);
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto& candidate = candidates[index];
    const DBusMessagePtr name = candidate.name.wait();
    const auto text = stringPropertyReply(name.get());
    named[index] = text && contains(kTeamsApplicationNames, *text);
    if (named[index]) continue;
    const DBusMessagePtr reply = candidate.windows.wait();
    const auto windows = referencesReply(reply.get());
    if (!windows) continue;
    for (const auto& window : *windows) {
      candidate.frames.emplace_back(
          send(methodCall(window.busName, window.path, kAccessibleInterface, "GetRole")),
          send(propertyCall(window.busName, window.path, kAccessibleInterface, "Name")));
    }
  }
  std::vector<bool> out(applications.size(), false);
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto& candidate = candidates[index];
    bool shows = named[index];
    for (auto& [roleCall, nameCall] : candidate.frames) {
      const DBusMessagePtr role = roleCall.wait();
      const DBusMessagePtr title = nameCall.wait();
      if (shows) continue;
      const auto titleText = stringPropertyReply(title.get());
      shows = uint32Reply(role.get()) == static_cast<dbus_uint32_t>(ATSPI_ROLE_FRAME) &&
              titleText && titleText->find(kTeamsFrameText) != std::string::npos;
    }
    // Only a Teams candidate waits for its state: another application that hangs costs nothing.
    if (!shows) continue;
    const DBusMessagePtr state = candidate.state.wait();
    if (!state || replyError(applications[index].busName, state.get()) != kAXErrorSuccess) {
      continue;
    }
    out[index] = defunctReply(state.get()) == false;
  }
  return out;
}

std::vector<AtspiAccessibility::DesktopApplication> AtspiAccessibility::desktopApplications() {
  std::vector<DesktopApplication> out;
  DBusMessagePtr reply =
      send(methodCall(kRegistryBusName, kRootPath, kAccessibleInterface, "GetChildren")).wait();
  const auto references = referencesReply(reply.get());
  if (!references) return out;
  for (const auto& reference : *references) {
    const auto pid = processIdentifier(reference.busName);
    if (!pid) continue;
    out.push_back({reference.busName, reference.path, *pid});
  }
  return out;
}

std::optional<std::int32_t> AtspiAccessibility::processIdentifier(const std::string& busName) {
  if (gone_.contains(busName)) return std::nullopt;
  // A bus name belongs to one connection, so to one process, for as long as it exists.
  if (const auto known = processIdentifiers_.find(busName); known != processIdentifiers_.end()) {
    return known->second;
  }
  const char* name = busName.c_str();
  DBusMessage* call = dbus_message_new_method_call(
      DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID");
  if (call != nullptr &&
      dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) == 0) {
    dbus_message_unref(call);
    call = nullptr;
  }
  const DBusMessagePtr reply = send(call).wait();
  const auto pid = uint32Reply(reply.get());
  if (!pid || *pid == 0 || *pid > static_cast<dbus_uint32_t>(INT32_MAX)) return std::nullopt;
  const auto value = static_cast<std::int32_t>(*pid);
  processIdentifiers_.emplace(busName, value);
  return value;
}

DBusConnection* AtspiAccessibility::sessionConnection() {
  if (session_ && dbus_connection_get_is_connected(session_.get()) != 0) return session_.get();
  session_.reset();
  DBusErrorSlot error;
  session_.reset(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
  if (session_) dbus_connection_set_exit_on_disconnect(session_.get(), FALSE);
  return session_.get();
}

DBusConnection* AtspiAccessibility::accessibilityBus() {
  if (bus_ && dbus_connection_get_is_connected(bus_.get()) != 0) return bus_.get();
  // A new bus (the launcher restarted) hands out the same unique names afresh: nothing known
  // about the old one holds.
  bus_.reset();
  peers_.clear();
  gone_.clear();
  processIdentifiers_.clear();
  std::string address;
  if (const char* fromEnvironment = g_getenv("AT_SPI_BUS_ADDRESS");
      fromEnvironment != nullptr && *fromEnvironment != '\0') {
    address = fromEnvironment;
  } else if (DBusConnection* session = sessionConnection(); session != nullptr) {
    DBusMessagePtr call(dbus_message_new_method_call(kStatusBusName, kStatusObjectPath,
                                                     "org.a11y.Bus", "GetAddress"));
    DBusErrorSlot error;
    DBusMessagePtr reply;
    if (call) {
      reply.reset(dbus_connection_send_with_reply_and_block(
          session, call.get(), kStatusTimeoutMilliseconds, error.get()));
    }
    address = stringReply(reply.get()).value_or("");
  }
  if (address.empty()) return nullptr;
  DBusErrorSlot error;
  PrivateDBusConnectionPtr connection(dbus_connection_open_private(address.c_str(), error.get()));
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  DBusErrorSlot registerError;
  if (dbus_bus_register(connection.get(), registerError.get()) == 0) return nullptr;
  bus_ = std::move(connection);
  return bus_.get();
}

void AtspiAccessibility::openDirectConnection(const std::string& busName) {
  const gint64 now = g_get_monotonic_time();
  if (const auto known = peers_.find(busName); known != peers_.end()) {
    known->second.lastUse = now;
    return;
  }
  // Asked once; an application that offers none is reached through the bus (and asked again
  // once that answer has been forgotten).
  auto& peer = peers_[busName];
  peer.lastUse = now;
  armPeerSweep();
  const DBusMessagePtr reply =
      send(methodCall(busName, kRootPath, kApplicationInterface, "GetApplicationBusAddress"))
          .wait();
  const auto address = stringReply(reply.get());
  if (!address || address->empty()) return;
  DBusErrorSlot error;
  peer.connection.reset(dbus_connection_open_private(address->c_str(), error.get()));
  if (peer.connection) dbus_connection_set_exit_on_disconnect(peer.connection.get(), FALSE);
}

void AtspiAccessibility::armPeerSweep() {
  if (peerSweep_) return;
  GSource* timer = g_timeout_source_new_seconds(kPeerIdleSeconds);
  g_source_set_callback(
      timer,
      [](gpointer self) -> gboolean {
        auto* adapter = static_cast<AtspiAccessibility*>(self);
        const gint64 idleSince =
            g_get_monotonic_time() - static_cast<gint64>(kPeerIdleSeconds) * G_USEC_PER_SEC;
        std::erase_if(adapter->peers_,
                      [idleSince](const auto& entry) { return entry.second.lastUse <= idleSince; });
        if (!adapter->peers_.empty()) return G_SOURCE_CONTINUE;
        adapter->peerSweep_.reset();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(timer, g_main_context_default());
  peerSweep_ = GlibSource(timer);
}

void AtspiAccessibility::beginTurn() {
  ++turn_;
  // Elements listed in the turn that ended are asked nothing ahead in the next one.
  ahead_.clear();
  // Replies to calls dropped unanswered (a walk that stopped early, an earlier turn's) wait in
  // the incoming queue until dispatched, and so do the events an application sends to its
  // direct connections while another program listens for them: read and dropped here, so that
  // neither piles up between polls.
  if (bus_) {
    while (dbus_connection_dispatch(bus_.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
  for (auto& [busName, peer] : peers_) {
    if (!peer.connection) continue;
    dbus_connection_read_write(peer.connection.get(), 0);
    while (dbus_connection_dispatch(peer.connection.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
}

void AtspiAccessibility::armTurnEnd() {
  if (turnEnd_) return;
  // The main loop delivers the page's changes: once it has run, what was read before is asked
  // again.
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

void AtspiAccessibility::ask(const Element& element, Read read) {
  Answers& answers = element.answers;
  if (answers.turn != turn_) {
    // Answers of an earlier turn are never used; calls still in flight are cancelled.
    answers = Answers{};
    answers.turn = turn_;
  }
  auto& slot = answers[read];
  if (slot.asked) return;
  slot.asked = true;
  const std::string& busName = element.busName();
  const std::string& path = element.path();
  switch (read) {
    case Read::state:
      slot.call = send(methodCall(busName, path, kAccessibleInterface, "GetState"));
      break;
    case Read::role:
      slot.call = send(methodCall(busName, path, kAccessibleInterface, "GetRole"));
      break;
    case Read::children:
      slot.call = send(methodCall(busName, path, kAccessibleInterface, "GetChildren"));
      break;
    case Read::name:
      slot.call = send(propertyCall(busName, path, kAccessibleInterface, "Name"));
      break;
    case Read::description:
      slot.call = send(propertyCall(busName, path, kAccessibleInterface, "Description"));
      break;
    case Read::attributes:
      slot.call = send(methodCall(busName, path, kAccessibleInterface, "GetAttributes"));
      break;
    case Read::properties: {
      DBusMessage* call = methodCall(busName, path, kPropertiesInterface, "GetAll");
      const char* interface = kAccessibleInterface;
      if (call != nullptr &&
          dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID) == 0) {
        dbus_message_unref(call);
        call = nullptr;
      }
      slot.call = send(call);
      break;
    }
    case Read::count:
      break;
  }
}

DBusMessage* AtspiAccessibility::answer(const Element& element, Read read) {
  ask(element, read);
  auto& slot = element.answers[read];
  if (!slot.reply && slot.call) slot.reply = slot.call.wait();
  return slot.reply.get();
}

AXError AtspiAccessibility::confirm(const Element& element) {
  if (element.confirmedTurn == turn_) return kAXErrorSuccess;
  if (gone_.contains(element.busName())) return kAXErrorInvalidUIElement;
  // Asked of the application, not of the bus: a dead process can never answer it, and a live
  // one reports an element it no longer has as unknown or defunct.
  DBusMessage* reply = answer(element, Read::state);
  if (reply == nullptr) return kAXErrorCannotComplete;
  if (const AXError code = replyError(element.busName(), reply); code != kAXErrorSuccess) {
    return code;
  }
  const auto defunct = defunctReply(reply);
  if (!defunct) return kAXErrorFailure;
  if (*defunct) return kAXErrorInvalidUIElement;
  element.confirmedTurn = turn_;
  armTurnEnd();
  return kAXErrorSuccess;
}

AXError AtspiAccessibility::recheck(const Element& element, AXError whenAlive) {
  element.confirmedTurn = 0;
  element.answers[Read::state] = Answers::Slot{};
  const AXError code = confirm(element);
  return code != kAXErrorSuccess ? code : whenAlive;
}

void AtspiAccessibility::askAhead() {
  // Two questions per element; a bounded window keeps a wide level from flooding the bus and
  // piling up replies that an early stop would throw away.
  while (*inFlight_ + 2 <= kAheadWindow && !ahead_.empty()) {
    const auto element = ahead_.front().lock();
    ahead_.pop_front();
    if (!element || element->confirmedTurn != turn_) continue;
    ask(*element, Read::role);
    ask(*element, Read::children);
  }
}

AtspiAccessibility::PendingCall AtspiAccessibility::send(DBusMessage* call) {
  DBusMessagePtr message(call);
  if (!message) return {};
  DBusConnection* connection = nullptr;
  if (const char* destination = dbus_message_get_destination(message.get());
      destination != nullptr) {
    if (const auto peer = peers_.find(destination);
        peer != peers_.end() && peer->second.connection) {
      // A closed direct connection means its application went; the bus tells for sure.
      if (dbus_connection_get_is_connected(peer->second.connection.get()) != 0) {
        connection = peer->second.connection.get();
      } else {
        peer->second.connection.reset();
      }
    }
  }
  if (connection == nullptr) connection = accessibilityBus();
  if (connection == nullptr) return {};
  DBusPendingCall* pending = nullptr;
  // A closed connection sends nothing and gives no pending call.
  if (dbus_connection_send_with_reply(connection, message.get(), &pending, timeoutMilliseconds_) ==
          0 ||
      pending == nullptr) {
    return {};
  }
  return {pending, inFlight_};
}

AXError AtspiAccessibility::replyError(const std::string& busName, DBusMessage* reply) {
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_ERROR) return kAXErrorSuccess;
  DBusErrorSlot error;
  dbus_set_error_from_message(error.get(), reply);
  return classifyFailure(busName, error);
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
    DBusConnection* bus = accessibilityBus();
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

void AtspiAccessibility::markGone(const std::string& busName) {
  gone_.insert(busName);
  processIdentifiers_.erase(busName);
}

}  // namespace hushwick::linux_platform
