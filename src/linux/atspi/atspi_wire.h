// SPDX-License-Identifier: MIT
#pragma once

// What the accessibility adapter writes to and reads from D-Bus: the names of AT-SPI's
// interfaces, message builders that hand back owned messages, and parsers of the replies. No
// state and no connection: sending is AtspiConnections' job.

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/atspi/atspi_glue.h"

namespace hushwick::linux_platform::atspi_wire {

inline constexpr const char* kStatusBusName = "org.a11y.Bus";
inline constexpr const char* kStatusObjectPath = "/org/a11y/bus";
inline constexpr const char* kStatusInterface = "org.a11y.Status";
inline constexpr const char* kBusInterface = "org.a11y.Bus";
inline constexpr const char* kIsEnabled = "IsEnabled";
inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kActionInterface = "org.a11y.atspi.Action";
inline constexpr const char* kApplicationInterface = "org.a11y.atspi.Application";
inline constexpr const char* kCollectionInterface = "org.a11y.atspi.Collection";
inline constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
inline constexpr const char* kRegistryBusName = "org.a11y.atspi.Registry";
// Every application's root, and the registry's desktop, live at this path.
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// What an application sends in place of a reference to an object it no longer has.
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

// Builders: each gives the message, or null when it could not be made.
DBusMessagePtr methodCall(const std::string& busName, const std::string& path,
                          const char* interface, const char* method);
// Properties.Get(interface, property).
DBusMessagePtr propertyGet(const std::string& busName, const std::string& path,
                           const char* interface, const char* property);
// Properties.GetAll(interface).
DBusMessagePtr allProperties(const std::string& busName, const std::string& path,
                             const char* interface);
// A method that takes one 32-bit index (an action's GetName, DoAction).
DBusMessagePtr indexedCall(const std::string& busName, const std::string& path,
                           const char* interface, const char* method, std::int32_t index);
// Collection.GetMatches for the elements below the object whose role is one of `roles` (AT-SPI
// role numbers), in canonical order (depth-first, document order), at most `count` (0: no
// limit), descending below matches too; without `traverse`, among the object's own children
// only.
DBusMessagePtr matchesByRoleCall(const std::string& busName, const std::string& path,
                                 const std::vector<std::uint32_t>& roles, std::int32_t count,
                                 bool traverse = true);
// Collection.GetMatchesFrom, asked of the object at `path`, for the siblings after the element at
// `elementPath` whose role is one of `roles`, in their order, without descending into any.
DBusMessagePtr laterSiblingsByRoleCall(const std::string& busName, const std::string& path,
                                       const std::string& elementPath,
                                       const std::vector<std::uint32_t>& roles);
// Component.GetExtents in the coordinates of the element's window.
DBusMessagePtr windowExtentsCall(const std::string& busName, const std::string& path);
// Component.GetAccessibleAtPoint(x, y) in the coordinates of the element's window.
DBusMessagePtr windowPointCall(const std::string& busName, const std::string& path, std::int32_t x,
                               std::int32_t y);
// The bus daemon's GetConnectionUnixProcessID for a bus name.
DBusMessagePtr processIdentifierCall(const std::string& busName);

// Parsers: each reads a method return (an error reply or a missing one gives nullopt) and
// borrows the reply only for the call.
std::optional<std::uint32_t> uint32Reply(DBusMessage* reply);
std::optional<bool> booleanReply(DBusMessage* reply);
std::optional<std::string> stringReply(DBusMessage* reply);
// A property's value as Properties.Get answers it, in a variant.
std::optional<std::string> stringPropertyReply(DBusMessage* reply);
std::optional<std::int32_t> int32PropertyReply(DBusMessage* reply);
// A rectangle, `(iiii)`, as GetExtents answers.
struct Extents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
std::optional<Extents> extentsReply(DBusMessage* reply);
// Whether a state set (GetState) holds "defunct".
std::optional<bool> defunctReply(DBusMessage* reply);

struct ObjectReference {
  std::string busName;
  std::string path;
};

// A list of object references, `a(so)`, as GetChildren answers; references to the null object
// (a child that went between the list and its reference) are left out.
std::optional<std::vector<ObjectReference>> referencesReply(DBusMessage* reply);

// An object reference property, `(so)` in a variant, as Properties.Get answers for "Parent"; the
// null object's reference comes back as it is (path kNullPath).
std::optional<ObjectReference> referencePropertyReply(DBusMessage* reply);
// What the adapter reads of an element's GetAll reply, `a{sv}`, all in one pass over it. The
// first entry of a name counts. `name` and `description`: nullopt when the reply lists no such
// property; inside, nullopt when the property is there but not a text. `id`, the "id" entry of
// the object attributes, which newer AT-SPI services list with the properties: nullopt when
// they are not listed (`listsAttributes`) or are no string dictionary; inside, nullopt when the
// dictionary has no "id". `parent`: nullopt when the reply lists none or it is no reference.
struct AccessibleProperties {
  std::optional<std::optional<std::string>> name;
  std::optional<std::optional<std::string>> description;
  bool listsAttributes = false;
  std::optional<std::optional<std::string>> id;
  std::optional<ObjectReference> parent;
};
// nullopt when the reply is no property list.
std::optional<AccessibleProperties> accessibleProperties(DBusMessage* reply);

// The "id" entry of the object attributes from a GetAttributes reply, as
// AccessibleProperties::id holds it.
std::optional<std::optional<std::string>> idFromAttributes(DBusMessage* reply);

}  // namespace hushwick::linux_platform::atspi_wire
