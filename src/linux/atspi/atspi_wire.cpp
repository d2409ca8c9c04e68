// SPDX-License-Identifier: MIT
#include "linux/atspi/atspi_wire.h"

#include <atspi/atspi.h>

#include <array>
#include <cstring>

namespace hushwick::linux_platform::atspi_wire {
namespace {

// The first argument of a reply, when it has the type wanted.
bool firstArgument(DBusMessage* reply, int type, DBusMessageIter& iter) {
  return reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
         dbus_message_iter_init(reply, &iter) != 0 && dbus_message_iter_get_arg_type(&iter) == type;
}

// A property's value: Properties.Get answers with a variant.
bool variantReply(DBusMessage* reply, int type, DBusMessageIter& value) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_VARIANT, iter)) return false;
  dbus_message_iter_recurse(&iter, &value);
  return dbus_message_iter_get_arg_type(&value) == type;
}

std::string text(DBusMessageIter& iter) {
  const char* value = nullptr;
  dbus_message_iter_get_basic(&iter, &value);
  return value != nullptr ? value : "";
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

// Appends the arguments, or lets go of the message when they do not fit.
template <class... Arguments>
DBusMessagePtr withArguments(DBusMessagePtr call, Arguments... arguments) {
  if (call && dbus_message_append_args(call.get(), arguments..., DBUS_TYPE_INVALID) == 0) {
    return {};
  }
  return call;
}

}  // namespace

DBusMessagePtr methodCall(const std::string& busName, const std::string& path,
                          const char* interface, const char* method) {
  return DBusMessagePtr(
      dbus_message_new_method_call(busName.c_str(), path.c_str(), interface, method));
}

DBusMessagePtr propertyGet(const std::string& busName, const std::string& path,
                           const char* interface, const char* property) {
  return withArguments(methodCall(busName, path, kPropertiesInterface, "Get"), DBUS_TYPE_STRING,
                       &interface, DBUS_TYPE_STRING, &property);
}

DBusMessagePtr allProperties(const std::string& busName, const std::string& path,
                             const char* interface) {
  return withArguments(methodCall(busName, path, kPropertiesInterface, "GetAll"), DBUS_TYPE_STRING,
                       &interface);
}

DBusMessagePtr indexedCall(const std::string& busName, const std::string& path,
                           const char* interface, const char* method, std::int32_t index) {
  const dbus_int32_t argument = index;
  return withArguments(methodCall(busName, path, interface, method), DBUS_TYPE_INT32, &argument);
}

DBusMessagePtr windowExtentsCall(const std::string& busName, const std::string& path) {
  const dbus_uint32_t coordinates = ATSPI_COORD_TYPE_WINDOW;
  return withArguments(methodCall(busName, path, kComponentInterface, "GetExtents"),
                       DBUS_TYPE_UINT32, &coordinates);
}

DBusMessagePtr windowPointCall(const std::string& busName, const std::string& path, std::int32_t x,
                               std::int32_t y) {
  const dbus_int32_t atX = x;
  const dbus_int32_t atY = y;
  const dbus_uint32_t coordinates = ATSPI_COORD_TYPE_WINDOW;
  return withArguments(methodCall(busName, path, kComponentInterface, "GetAccessibleAtPoint"),
                       DBUS_TYPE_INT32, &atX, DBUS_TYPE_INT32, &atY, DBUS_TYPE_UINT32,
                       &coordinates);
}

namespace {

// Appends a Collection match rule, (aiia{ss}iaiiasib), for elements whose role is one of
// `roles`: states and their match type, object attributes and theirs, roles and theirs,
// interfaces and theirs, and whether to invert. Empty criteria with "all" match everything;
// roles take "any" (with "all", a single role matches nothing).
bool appendRoleRule(DBusMessageIter& iter, const std::vector<std::uint32_t>& roles) {
  const dbus_int32_t matchAll = ATSPI_Collection_MATCH_ALL;
  const dbus_int32_t matchAny = ATSPI_Collection_MATCH_ANY;
  // Two words of states and four of roles, as libatspi sends them: one bit per number.
  std::array<dbus_int32_t, 2> states{};
  std::array<dbus_uint32_t, 4> roleBits{};
  for (const std::uint32_t role : roles) {
    if (role / 32 < roleBits.size()) roleBits[role / 32] |= 1U << (role % 32);
  }
  const dbus_bool_t invert = FALSE;

  DBusMessageIter rule;
  DBusMessageIter inner;
  bool ok = dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &rule) != 0;
  const auto intArray = [&](const dbus_int32_t* words, std::size_t size) {
    if (!ok) return;
    ok = dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING,
                                          &inner) != 0;
    for (std::size_t i = 0; ok && i < size; ++i) {
      ok = dbus_message_iter_append_basic(&inner, DBUS_TYPE_INT32, &words[i]) != 0;
    }
    ok = dbus_message_iter_close_container(&rule, &inner) != 0 && ok;
  };
  const auto append = [&](int type, const void* value) {
    ok = ok && dbus_message_iter_append_basic(&rule, type, value) != 0;
  };
  intArray(states.data(), states.size());
  append(DBUS_TYPE_INT32, &matchAll);
  if (ok) {
    ok = dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &inner) != 0 &&
         dbus_message_iter_close_container(&rule, &inner) != 0;
  }
  append(DBUS_TYPE_INT32, &matchAll);
  std::array<dbus_int32_t, 4> roleWords{};
  for (std::size_t i = 0; i < roleWords.size(); ++i) {
    roleWords[i] = static_cast<dbus_int32_t>(roleBits[i]);
  }
  intArray(roleWords.data(), roleWords.size());
  append(DBUS_TYPE_INT32, &matchAny);
  if (ok) {
    ok = dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                          &inner) != 0 &&
         dbus_message_iter_close_container(&rule, &inner) != 0;
  }
  append(DBUS_TYPE_INT32, &matchAll);
  append(DBUS_TYPE_BOOLEAN, &invert);
  return ok && dbus_message_iter_close_container(&iter, &rule) != 0;
}

}  // namespace

DBusMessagePtr matchesByRoleCall(const std::string& busName, const std::string& path,
                                 const std::vector<std::uint32_t>& roles, std::int32_t count,
                                 bool traverse) {
  DBusMessagePtr call = methodCall(busName, path, kCollectionInterface, "GetMatches");
  if (!call) return {};
  DBusMessageIter iter;
  dbus_message_iter_init_append(call.get(), &iter);
  if (!appendRoleRule(iter, roles)) return {};
  const dbus_uint32_t sortBy = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_int32_t limit = count;
  const dbus_bool_t descending = traverse ? TRUE : FALSE;
  return withArguments(std::move(call), DBUS_TYPE_UINT32, &sortBy, DBUS_TYPE_INT32, &limit,
                       DBUS_TYPE_BOOLEAN, &descending);
}

DBusMessagePtr laterSiblingsByRoleCall(const std::string& busName, const std::string& path,
                                       const std::string& elementPath,
                                       const std::vector<std::uint32_t>& roles) {
  DBusMessagePtr call = methodCall(busName, path, kCollectionInterface, "GetMatchesFrom");
  if (!call) return {};
  const char* current = elementPath.c_str();
  DBusMessageIter iter;
  dbus_message_iter_init_append(call.get(), &iter);
  if (dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &current) == 0 ||
      !appendRoleRule(iter, roles)) {
    return {};
  }
  const dbus_uint32_t sortBy = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_uint32_t tree = ATSPI_Collection_TREE_RESTRICT_SIBLING;
  const dbus_int32_t unlimited = 0;
  const dbus_bool_t traverse = FALSE;
  return withArguments(std::move(call), DBUS_TYPE_UINT32, &sortBy, DBUS_TYPE_UINT32, &tree,
                       DBUS_TYPE_INT32, &unlimited, DBUS_TYPE_BOOLEAN, &traverse);
}

DBusMessagePtr processIdentifierCall(const std::string& busName) {
  const char* name = busName.c_str();
  return withArguments(
      DBusMessagePtr(dbus_message_new_method_call(
          DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID")),
      DBUS_TYPE_STRING, &name);
}

std::optional<std::uint32_t> uint32Reply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_UINT32, iter)) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<Extents> extentsReply(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_STRUCT, iter)) return std::nullopt;
  DBusMessageIter field;
  dbus_message_iter_recurse(&iter, &field);
  std::array<dbus_int32_t, 4> values{};
  for (auto& value : values) {
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_message_iter_get_basic(&field, &value);
    dbus_message_iter_next(&field);
  }
  return Extents{values[0], values[1], values[2], values[3]};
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
  return text(iter);
}

std::optional<std::string> stringPropertyReply(DBusMessage* reply) {
  DBusMessageIter value;
  if (!variantReply(reply, DBUS_TYPE_STRING, value)) return std::nullopt;
  return text(value);
}

std::optional<std::int32_t> int32PropertyReply(DBusMessage* reply) {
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
    if (busName != nullptr && *busName != '\0' && path != nullptr &&
        std::strcmp(path, kNullPath) != 0) {
      out.push_back({busName, path});
    }
    dbus_message_iter_next(&entries);
  }
  return out;
}

namespace {

// An object reference, `(so)`, at `value`.
std::optional<ObjectReference> referenceAt(DBusMessageIter& value) {
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&value, &fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  ObjectReference reference{text(fields), ""};
  dbus_message_iter_next(&fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  reference.path = text(fields);
  return reference;
}

}  // namespace

std::optional<ObjectReference> referencePropertyReply(DBusMessage* reply) {
  DBusMessageIter value;
  if (!variantReply(reply, DBUS_TYPE_STRUCT, value)) return std::nullopt;
  return referenceAt(value);
}

std::optional<AccessibleProperties> accessibleProperties(DBusMessage* reply) {
  DBusMessageIter iter;
  DBusMessageIter entries;
  if (!firstArgument(reply, DBUS_TYPE_ARRAY, iter)) return std::nullopt;
  AccessibleProperties out;
  bool parentSeen = false;
  const auto textOf = [](DBusMessageIter& value) {
    return dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING
               ? std::optional<std::string>(text(value))
               : std::optional<std::string>();
  };
  dbus_message_iter_recurse(&iter, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    if (key == nullptr || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    const std::string_view name = key;
    DBusMessageIter value;
    dbus_message_iter_recurse(&entry, &value);
    if (name == "Name") {
      if (!out.name) out.name = textOf(value);
    } else if (name == "Description") {
      if (!out.description) out.description = textOf(value);
    } else if (name == "Attributes") {
      if (!out.listsAttributes) {
        out.listsAttributes = true;
        out.id = dictionaryEntry(value, "id");
      }
    } else if (name == "Parent") {
      if (!parentSeen) {
        parentSeen = true;
        out.parent = referenceAt(value);
      }
    }
  }
  return out;
}

std::optional<std::optional<std::string>> idFromAttributes(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, DBUS_TYPE_ARRAY, iter)) return std::nullopt;
  return dictionaryEntry(iter, "id");
}

}  // namespace hushwick::linux_platform::atspi_wire
