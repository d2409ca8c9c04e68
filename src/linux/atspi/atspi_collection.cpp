#include "linux/atspi/atspi_collection.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <utility>

namespace hushwick::linux_platform {
namespace {

using atspi_wire::ObjectReference;

// Parent questions in flight at once: a level of hundreds of elements leaves in a few batches
// rather than piling up replies the connection must hold.
constexpr std::size_t kParentWindow = 256;
// Matches up to this many are asked for all their properties with the parent; beyond, for the
// parent alone. A name or description may run to some 10 kB each: kept for every match of a
// huge page, they would hold a lot of memory for labels mostly never read.
constexpr std::size_t kPropertiesAlongLimit = 1000;

using Key = std::pair<std::string, std::string>;

Key keyOf(const ObjectReference& reference) { return {reference.busName, reference.path}; }

}  // namespace

AtspiPendingCall AtspiCollection::ask(const std::string& busName, const std::string& path,
                                      const std::vector<std::uint32_t>& roles, std::size_t limit) {
  const auto count = static_cast<std::int32_t>(std::min<std::size_t>(limit, INT32_MAX));
  return connections_.send(atspi_wire::matchesByRoleCall(busName, path, roles, count));
}

AtspiPendingCall AtspiCollection::askLaterSiblings(const std::string& busName,
                                                   const std::string& path,
                                                   const std::string& elementPath,
                                                   const std::vector<std::uint32_t>& roles) {
  return connections_.send(atspi_wire::laterSiblingsByRoleCall(busName, path, elementPath, roles));
}

AXError AtspiCollection::listed(AtspiPendingCall& search, const std::string& busName,
                                std::vector<ObjectReference>& references) {
  references.clear();
  const DBusMessagePtr reply = search.wait();
  if (!reply) return kAXErrorCannotComplete;
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    const std::string_view name = dbus_message_get_error_name(reply.get());
    // An application whose toolkit bridge has no Collection (or that refuses the rule).
    if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
        name == DBUS_ERROR_NOT_SUPPORTED || name == DBUS_ERROR_INVALID_ARGS) {
      return kAXErrorNotImplemented;
    }
    const AXError code = connections_.replyError(busName, reply.get());
    return code != kAXErrorSuccess ? code : kAXErrorCannotComplete;
  }
  auto answer = atspi_wire::referencesReply(reply.get());
  if (!answer) return kAXErrorCannotComplete;
  references = std::move(*answer);
  return kAXErrorSuccess;
}

AXError AtspiCollection::finish(AtspiPendingCall& search, const std::string& busName,
                                const std::string& path, std::size_t limit,
                                std::vector<Match>& matches) {
  matches.clear();
  std::vector<ObjectReference> references;
  if (const AXError code = listed(search, busName, references); code != kAXErrorSuccess) {
    return code;
  }
  // A list cut at the limit may lack elements the walk would meet first, so it decides nothing;
  // learning its depths would cost a question per element on the largest trees.
  if (references.size() >= limit) return kAXErrorCannotComplete;
  std::vector<PropertiesReply> properties;
  const auto found = depths({busName, path}, references, properties);
  if (!found) return kAXErrorCannotComplete;
  matches.reserve(references.size());
  for (std::size_t index = 0; index < references.size(); ++index) {
    auto& [reply, read] = properties[index];
    std::optional<std::optional<atspi_wire::AccessibleProperties>> parsed;
    if (reply) parsed = std::move(read);
    matches.push_back(
        {std::move(references[index]), (*found)[index], std::move(reply), std::move(parsed)});
  }
  return kAXErrorSuccess;
}

std::optional<std::vector<std::int64_t>> AtspiCollection::depths(
    const ObjectReference& root, const std::vector<ObjectReference>& elements,
    std::vector<PropertiesReply>& properties) {
  // Every element met so far with its parent once learnt; the root is where chains end.
  std::map<Key, std::optional<Key>> parents;
  const Key rootKey = keyOf(root);
  std::vector<Key> level;
  for (const auto& element : elements) {
    const Key key = keyOf(element);
    if (key == rootKey) return std::nullopt;  // the root lists only what lies below it
    if (parents.emplace(key, std::nullopt).second) level.push_back(key);
  }

  // A level's parents are asked together, in a bounded window; the parents that turn out new
  // (not the root, not met before) make the next level. A chain longer than the elements met
  // loops, which a tree cannot. The matches' properties are kept by element.
  std::map<Key, PropertiesReply> replies;
  // The first level is the matches themselves.
  bool matchesLevel = elements.size() <= kPropertiesAlongLimit;
  while (!level.empty()) {
    std::deque<std::pair<Key, AtspiPendingCall>> inFlight;
    std::vector<Key> next;
    std::size_t sent = 0;
    while (sent < level.size() || !inFlight.empty()) {
      while (sent < level.size() && inFlight.size() < kParentWindow) {
        const Key& key = level[sent++];
        inFlight.emplace_back(
            key, connections_.send(matchesLevel
                                       ? atspi_wire::allProperties(key.first, key.second,
                                                                   atspi_wire::kAccessibleInterface)
                                       : atspi_wire::propertyGet(key.first, key.second,
                                                                 atspi_wire::kAccessibleInterface,
                                                                 "Parent")));
      }
      auto [key, call] = std::move(inFlight.front());
      inFlight.pop_front();
      DBusMessagePtr reply = call.wait();
      // A match's properties are read through here, while the application answers the next.
      std::optional<atspi_wire::AccessibleProperties> read;
      std::optional<ObjectReference> parent;
      if (matchesLevel) {
        read = atspi_wire::accessibleProperties(reply.get());
        if (read) parent = read->parent;
      } else {
        parent = atspi_wire::referencePropertyReply(reply.get());
      }
      if (!parent || parent->busName.empty() || parent->path == atspi_wire::kNullPath) {
        return std::nullopt;
      }
      Key parentKey = keyOf(*parent);
      if (parentKey != rootKey && parents.emplace(parentKey, std::nullopt).second) {
        next.push_back(parentKey);
      }
      parents[key] = std::move(parentKey);
      if (matchesLevel) replies[key] = {std::move(reply), std::move(read)};
    }
    level = std::move(next);
    matchesLevel = false;
  }

  // Depths along the chains, each element's once.
  std::map<Key, std::int64_t> known{{rootKey, 0}};
  const auto depthOf = [&](const Key& start) -> std::optional<std::int64_t> {
    std::vector<const Key*> chain;
    const Key* at = &start;
    while (!known.contains(*at)) {
      if (chain.size() > parents.size()) return std::nullopt;
      chain.push_back(at);
      const auto& parent = parents.at(*at);
      if (!parent) return std::nullopt;
      at = &*parent;
    }
    std::int64_t depth = known.at(*at);
    for (std::size_t link = chain.size(); link-- > 0;) known[*chain[link]] = ++depth;
    return depth;
  };
  std::vector<std::int64_t> out;
  out.reserve(elements.size());
  for (const auto& element : elements) {
    const auto depth = depthOf(keyOf(element));
    if (!depth) return std::nullopt;
    out.push_back(*depth);
  }
  properties.clear();
  properties.reserve(elements.size());
  for (const auto& element : elements) {
    // An element listed twice shares one reply; the later listings ask again if they must.
    auto reply = replies.find(keyOf(element));
    if (reply != replies.end()) {
      properties.push_back(std::move(reply->second));
    } else {
      properties.emplace_back();
    }
  }
  return out;
}

}  // namespace hushwick::linux_platform
