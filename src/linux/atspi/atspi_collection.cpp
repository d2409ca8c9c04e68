#include "linux/atspi/atspi_collection.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace hushwick::linux_platform {
namespace {

using atspi_wire::ObjectReference;

// Parent questions in flight at once: a level of hundreds of elements leaves in a few batches
// rather than piling up replies the connection must hold.
constexpr std::size_t kParentWindow = 256;
// Properties questions in flight at once. A name or description may run to some 10 kB: the
// window bounds what a huge page's matches hold while they wait to be judged.
constexpr std::size_t kPropertiesWindow = 256;

std::pair<std::string, std::string> keyOf(const ObjectReference& reference) {
  return {reference.busName, reference.path};
}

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
                                const std::string& path, std::size_t limit, const Judge& judge,
                                bool shallowestOnly, std::vector<Match>& matches) {
  matches.clear();
  std::vector<ObjectReference> references;
  if (const AXError code = listed(search, busName, references); code != kAXErrorSuccess) {
    return code;
  }
  // A list cut at the limit may lack elements the walk would meet first, so it decides nothing;
  // judging it would cost a question per element on the largest trees.
  if (references.size() >= limit) return kAXErrorCannotComplete;
  const Key rootKey{busName, path};

  // Every match's properties, a window of them in flight: the replies of those dropped go as
  // soon as they are judged, so that a huge page's names are never all held at once.
  std::map<Key, Key> parents;
  std::vector<Chain> chains;
  std::deque<std::pair<std::size_t, AtspiPendingCall>> inFlight;
  std::size_t sent = 0;
  while (sent < references.size() || !inFlight.empty()) {
    while (sent < references.size() && inFlight.size() < kPropertiesWindow) {
      const auto& reference = references[sent];
      // The root lists only what lies below it.
      if (keyOf(reference) == rootKey) return kAXErrorCannotComplete;
      inFlight.emplace_back(
          sent, connections_.send(atspi_wire::allProperties(reference.busName, reference.path,
                                                            atspi_wire::kAccessibleInterface)));
      ++sent;
    }
    auto [index, call] = std::move(inFlight.front());
    inFlight.pop_front();
    DBusMessagePtr reply = call.wait();
    // Read through here, while the application answers the next.
    auto read = atspi_wire::accessibleProperties(reply.get());
    std::optional<ObjectReference> parent;
    if (read) parent = read->parent;
    Key key = keyOf(references[index]);
    const ListedVerdict verdict =
        judge(index, references[index], std::move(reply), std::move(read));
    if (verdict == ListedVerdict::stop) return kAXErrorCannotComplete;
    if (verdict == ListedVerdict::drop) continue;
    if (!parent || parent->busName.empty() || parent->path == atspi_wire::kNullPath) {
      return kAXErrorCannotComplete;
    }
    Key parentKey = keyOf(*parent);
    parents.emplace(key, parentKey);
    chains.push_back({index, std::move(key)});
  }
  return climb(rootKey, std::move(chains), parents, shallowestOnly, matches);
}

AXError AtspiCollection::climb(const Key& root, std::vector<Chain> chains,
                               std::map<Key, Key>& parents, bool shallowestOnly,
                               std::vector<Match>& matches) {
  // Each step takes every chain one element up: a chain at the root after `depth` steps started
  // `depth` levels below it. A chain longer than the elements met loops, which a tree cannot.
  for (std::int64_t depth = 1; !chains.empty(); ++depth) {
    if (static_cast<std::size_t>(depth) > parents.size() + 1) return kAXErrorCannotComplete;
    std::vector<Key> unknown;
    std::set<Key> asking;
    for (auto& chain : chains) {
      chain.at = parents.at(chain.at);
      if (chain.at != root && !parents.contains(chain.at) && asking.insert(chain.at).second) {
        unknown.push_back(chain.at);
      }
    }
    std::vector<Chain> climbing;
    for (auto& chain : chains) {
      if (chain.at == root) {
        matches.push_back({chain.index, depth});
      } else {
        climbing.push_back(std::move(chain));
      }
    }
    // Whatever still climbs lies deeper than what reached the root at this level.
    if (shallowestOnly && !matches.empty()) break;
    chains = std::move(climbing);
    if (chains.empty()) break;

    // The next level's parents, asked together in a bounded window.
    std::deque<std::pair<std::size_t, AtspiPendingCall>> inFlight;
    std::size_t sent = 0;
    while (sent < unknown.size() || !inFlight.empty()) {
      while (sent < unknown.size() && inFlight.size() < kParentWindow) {
        const Key& key = unknown[sent];
        inFlight.emplace_back(
            sent, connections_.send(atspi_wire::propertyGet(
                      key.first, key.second, atspi_wire::kAccessibleInterface, "Parent")));
        ++sent;
      }
      auto [at, call] = std::move(inFlight.front());
      inFlight.pop_front();
      const DBusMessagePtr reply = call.wait();
      const auto parent = atspi_wire::referencePropertyReply(reply.get());
      if (!parent || parent->busName.empty() || parent->path == atspi_wire::kNullPath) {
        return kAXErrorCannotComplete;
      }
      parents.emplace(unknown[at], keyOf(*parent));
    }
  }
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.index < b.index; });
  return kAXErrorSuccess;
}

}  // namespace hushwick::linux_platform
