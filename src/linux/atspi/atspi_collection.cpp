// SPDX-License-Identifier: MIT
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
// Above this many matches, the depths are learnt from the top down, one level's children lists
// at a time, entering only the elements that hold matches, and only the matches on the way
// are judged: cheaper than a properties question per match where many of them lie deeper than
// the one chosen. Fewer matches are each judged, and climbed from.
constexpr std::size_t kDescendAbove = 64;
// Children lists asked at most from the top down, before the matches are judged one by one
// instead: a tree whose elements hold matches everywhere would otherwise be walked.
constexpr std::size_t kDescendBudget = 4096;

// Questions the level search asks at most before it leaves the tree to the search of the whole.
constexpr std::size_t kLevelBudget = 512;
// Children of an element the level search lists at most: a wider one (a list of participants,
// each holding a match) would take a question per child to tell which hold matches.
constexpr std::size_t kEnteredChildren = kDescendAbove;
// Levels a path to a first match climbs at most: deeper than any page.
constexpr std::size_t kDeepestPath = 1024;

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
  return listedReply(reply.get(), busName, references);
}

AXError AtspiCollection::listedReply(DBusMessage* reply, const std::string& busName,
                                     std::vector<ObjectReference>& references) {
  references.clear();
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    const std::string_view name = dbus_message_get_error_name(reply);
    // An application whose toolkit bridge has no Collection (or that refuses the rule).
    if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
        name == DBUS_ERROR_NOT_SUPPORTED || name == DBUS_ERROR_INVALID_ARGS) {
      return kAXErrorNotImplemented;
    }
    const AXError code = connections_.replyError(busName, reply);
    return code != kAXErrorSuccess ? code : kAXErrorCannotComplete;
  }
  auto answer = atspi_wire::referencesReply(reply);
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
  // The root lists only what lies below it.
  for (const auto& reference : references) {
    if (keyOf(reference) == rootKey) return kAXErrorCannotComplete;
  }

  if (shallowestOnly && references.size() > kDescendAbove) {
    bool settled = false;
    if (const AXError code = descend(rootKey, references, judge, settled, matches);
        code != kAXErrorSuccess || settled) {
      return code;
    }
    matches.clear();
  }

  // Every match judged, the parents of those kept learnt with their properties.
  std::map<Key, Key> parents;
  std::vector<Chain> chains;
  std::vector<std::size_t> all(references.size());
  for (std::size_t index = 0; index < all.size(); ++index) all[index] = index;
  bool broken = false;
  const AXError code = judgeInOrder(
      references, all, judge, [&](std::size_t index, const std::optional<ObjectReference>& parent) {
        if (!parent || parent->busName.empty() || parent->path == atspi_wire::kNullPath) {
          broken = true;
          return true;
        }
        Key key = keyOf(references[index]);
        parents.emplace(key, keyOf(*parent));
        chains.push_back({index, std::move(key)});
        return false;
      });
  if (code != kAXErrorSuccess) return code;
  if (broken) return kAXErrorCannotComplete;
  return climb(rootKey, std::move(chains), parents, shallowestOnly, matches);
}

AXError AtspiCollection::askEach(const std::vector<Key>& keys,
                                 const std::function<DBusMessagePtr(const Key&)>& make,
                                 const std::function<AXError(std::size_t, DBusMessage*)>& take,
                                 std::size_t& asked) {
  asked += keys.size();
  std::deque<std::pair<std::size_t, AtspiPendingCall>> inFlight;
  std::size_t sent = 0;
  while (sent < keys.size() || !inFlight.empty()) {
    while (sent < keys.size() && inFlight.size() < kParentWindow) {
      inFlight.emplace_back(sent, connections_.send(make(keys[sent])));
      ++sent;
    }
    auto [at, call] = std::move(inFlight.front());
    inFlight.pop_front();
    const DBusMessagePtr reply = call.wait();
    if (!reply) return kAXErrorCannotComplete;
    if (const AXError code = take(at, reply.get()); code != kAXErrorSuccess) return code;
  }
  return kAXErrorSuccess;
}

bool AtspiCollection::learnPaths(const std::vector<Entered>& entered, std::map<Key, Key>& parents,
                                 std::size_t& asked, AXError& code) {
  code = kAXErrorSuccess;
  for (std::size_t round = 0; round <= kDeepestPath; ++round) {
    // Where each chain's known part ends, one question each however many chains meet there.
    std::vector<Key> unknown;
    std::set<Key> asking;
    for (const auto& element : entered) {
      Key at = element.first;
      for (std::size_t steps = 0; at != element.key; ++steps) {
        if (steps > kDeepestPath) return false;
        const auto up = parents.find(at);
        if (up == parents.end()) {
          if (asking.insert(at).second) unknown.push_back(at);
          break;
        }
        at = up->second;
      }
    }
    if (unknown.empty()) return true;
    bool broken = false;
    code = askEach(
        unknown,
        [](const Key& key) {
          return atspi_wire::propertyGet(key.first, key.second, atspi_wire::kAccessibleInterface,
                                         "Parent");
        },
        [&](std::size_t at, DBusMessage* reply) {
          const auto parent = atspi_wire::referencePropertyReply(reply);
          // Past the application's root without meeting the element: the tree changed.
          if (!parent || parent->busName.empty() || parent->path == atspi_wire::kNullPath) {
            broken = true;
            return kAXErrorCannotComplete;
          }
          parents.emplace(unknown[at], keyOf(*parent));
          return kAXErrorSuccess;
        },
        asked);
    if (broken) code = kAXErrorSuccess;
    if (code != kAXErrorSuccess || broken) return false;
  }
  return false;
}

AXError AtspiCollection::searchByLevels(AtspiPendingCall& firstBelowRoot,
                                        const std::string& busName, const std::string& path,
                                        const std::vector<std::uint32_t>& roles, std::size_t limit,
                                        const Judge& judge, bool& settled,
                                        std::vector<ObjectReference>& met,
                                        std::vector<Match>& matches) {
  settled = false;
  met.clear();
  matches.clear();
  const Key root{busName, path};
  std::vector<ObjectReference> first;
  if (const AXError code = listed(firstBelowRoot, busName, first); code != kAXErrorSuccess) {
    return code;
  }
  if (first.empty()) {
    settled = true;
    return kAXErrorSuccess;
  }
  std::map<Key, Key> parents;
  std::size_t asked = 1;
  std::vector<Entered> level{{root, keyOf(first.front())}};
  AXError code = kAXErrorSuccess;
  if (!learnPaths(level, parents, asked, code)) return code;

  for (std::int64_t depth = 1; !level.empty(); ++depth) {
    std::vector<Key> keys;
    keys.reserve(level.size());
    for (const auto& element : level) keys.push_back(element.key);

    // This level's matches: those among each element's own children, in document order, which
    // is the walk's order at this depth.
    std::vector<std::size_t> here;
    code = askEach(
        keys,
        [&roles](const Key& key) {
          return atspi_wire::matchesByRoleCall(key.first, key.second, roles, 0, false);
        },
        [&](std::size_t /*at*/, DBusMessage* reply) {
          std::vector<ObjectReference> own;
          if (const AXError listing = listedReply(reply, busName, own);
              listing != kAXErrorSuccess) {
            return listing;
          }
          for (auto& match : own) {
            here.push_back(met.size());
            met.push_back(std::move(match));
          }
          return kAXErrorSuccess;
        },
        asked);
    if (code != kAXErrorSuccess) return code;
    // As many matches as the walk could ever visit: the search of the whole tree tells.
    if (met.size() >= limit) return kAXErrorSuccess;
    bool found = false;
    code = judgeInOrder(met, here, judge, [&](std::size_t index, const auto& /*parent*/) {
      matches.push_back({index, depth});
      found = true;
      return true;
    });
    if (code != kAXErrorSuccess) return code;
    if (found) {
      settled = true;
      return kAXErrorSuccess;
    }
    if (asked > kLevelBudget) return kAXErrorSuccess;

    // The next level: the children that hold a match below them. How wide each element is comes
    // first, so that a list too wide to enter is never listed.
    bool wide = false;
    code = askEach(
        keys,
        [](const Key& key) {
          return atspi_wire::propertyGet(key.first, key.second, atspi_wire::kAccessibleInterface,
                                         "ChildCount");
        },
        [&](std::size_t /*at*/, DBusMessage* reply) {
          const auto count = atspi_wire::int32PropertyReply(reply);
          if (!count || *count < 0 || static_cast<std::size_t>(*count) > kEnteredChildren) {
            wide = true;
          }
          return kAXErrorSuccess;
        },
        asked);
    if (code != kAXErrorSuccess) return code;
    if (wide) return kAXErrorSuccess;

    // Each element's children from the path to its first match on: those before it hold none.
    struct Slot {
      Key key;
      std::optional<Key> first;
    };
    std::vector<Slot> slots;
    bool changed = false;
    code = askEach(
        keys,
        [](const Key& key) {
          return atspi_wire::methodCall(key.first, key.second, atspi_wire::kAccessibleInterface,
                                        "GetChildren");
        },
        [&](std::size_t at, DBusMessage* reply) {
          const auto children = atspi_wire::referencesReply(reply);
          if (!children) return kAXErrorCannotComplete;
          const Entered& element = level[at];
          // The child on the path down to the first match (learnt in full before).
          Key step = element.first;
          std::size_t steps = 0;
          for (auto up = parents.find(step);
               up != parents.end() && up->second != element.key && ++steps <= kDeepestPath;
               up = parents.find(step)) {
            step = up->second;
          }
          const auto onPath = std::find_if(children->begin(), children->end(),
                                           [&](const auto& child) { return keyOf(child) == step; });
          if (onPath == children->end()) {
            changed = true;
            return kAXErrorCannotComplete;
          }
          // The first match itself, a child: what lies below it is still to be asked.
          slots.push_back(
              {step, step == element.first ? std::nullopt : std::optional<Key>(element.first)});
          for (auto later = onPath + 1; later != children->end(); ++later) {
            slots.push_back({keyOf(*later), std::nullopt});
          }
          return kAXErrorSuccess;
        },
        asked);
    if (changed) return kAXErrorSuccess;
    if (code != kAXErrorSuccess) return code;

    // The first match below each child not known yet, asked with a limit of 1.
    std::vector<Key> unknown;
    std::vector<std::size_t> unknownSlots;
    for (std::size_t index = 0; index < slots.size(); ++index) {
      if (slots[index].first) continue;
      unknown.push_back(slots[index].key);
      unknownSlots.push_back(index);
    }
    if (asked + unknown.size() > kLevelBudget) return kAXErrorSuccess;
    code = askEach(
        unknown,
        [&roles](const Key& key) {
          return atspi_wire::matchesByRoleCall(key.first, key.second, roles, 1);
        },
        [&](std::size_t at, DBusMessage* reply) {
          std::vector<ObjectReference> below;
          if (const AXError listing = listedReply(reply, busName, below);
              listing != kAXErrorSuccess) {
            return listing;
          }
          if (!below.empty()) slots[unknownSlots[at]].first = keyOf(below.front());
          return kAXErrorSuccess;
        },
        asked);
    if (code != kAXErrorSuccess) return code;

    std::vector<Entered> next;
    for (auto& slot : slots) {
      if (slot.first) next.push_back({std::move(slot.key), std::move(*slot.first)});
    }
    if (!learnPaths(next, parents, asked, code)) return code;
    level = std::move(next);
  }
  // Every match below the root met and judged, none kept.
  settled = true;
  return kAXErrorSuccess;
}

AXError AtspiCollection::judgeInOrder(
    const std::vector<ObjectReference>& references, const std::vector<std::size_t>& indices,
    const Judge& judge,
    const std::function<bool(std::size_t, const std::optional<ObjectReference>&)>& kept) {
  // A window of properties questions in flight: the replies of those dropped go as soon as they
  // are judged, so that a huge page's names are never all held at once.
  std::deque<std::pair<std::size_t, AtspiPendingCall>> inFlight;
  std::size_t sent = 0;
  while (sent < indices.size() || !inFlight.empty()) {
    while (sent < indices.size() && inFlight.size() < kPropertiesWindow) {
      const auto& reference = references[indices[sent]];
      inFlight.emplace_back(
          indices[sent], connections_.send(atspi_wire::allProperties(
                             reference.busName, reference.path, atspi_wire::kAccessibleInterface)));
      ++sent;
    }
    auto [index, call] = std::move(inFlight.front());
    inFlight.pop_front();
    DBusMessagePtr reply = call.wait();
    // Read through here, while the application answers the next.
    auto read = atspi_wire::accessibleProperties(reply.get());
    std::optional<ObjectReference> parent;
    if (read) parent = read->parent;
    const ListedVerdict verdict =
        judge(index, references[index], std::move(reply), std::move(read));
    if (verdict == ListedVerdict::stop) return kAXErrorCannotComplete;
    if (verdict == ListedVerdict::keep && kept(index, parent)) break;
  }
  return kAXErrorSuccess;
}

AXError AtspiCollection::descend(const Key& root, const std::vector<ObjectReference>& references,
                                 const Judge& judge, bool& settled, std::vector<Match>& matches) {
  settled = false;
  std::map<Key, std::size_t> positions;
  for (std::size_t index = 0; index < references.size(); ++index) {
    positions.emplace(keyOf(references[index]), index);
  }
  // An element to list the children of, and the places in the search's list between which the
  // matches below it lie. The list is in document order, so the matches below an element are
  // one run of it: those below a child lie after the match listed before that child and before
  // the match listed after it, among its siblings. A child whose run is empty is not entered.
  struct Node {
    Key key;
    std::size_t low;
    std::size_t high;
  };
  const std::size_t budget = std::min(references.size(), kDescendBudget);
  std::size_t listings = 0;
  std::size_t judged = 0;
  std::vector<Node> level{{root, 0, references.size()}};
  for (std::int64_t depth = 1; !level.empty(); ++depth) {
    // Listing more elements than it would take to judge every match: judged instead.
    listings += level.size();
    if (listings > budget) return kAXErrorSuccess;
    // An element about to be listed that holds many matches as its own children (the first of
    // its run is one): listing it would show them at the next level, all to be judged there
    // anyway, and its children list would cost as much again. The matches are judged instead.
    std::vector<std::pair<const Node*, AtspiPendingCall>> probes;
    for (const auto& node : level) {
      if (node.high - node.low <= kDescendAbove) continue;
      const auto& first = references[node.low];
      probes.emplace_back(
          &node, connections_.send(atspi_wire::propertyGet(
                     first.busName, first.path, atspi_wire::kAccessibleInterface, "Parent")));
    }
    for (auto& [node, call] : probes) {
      const DBusMessagePtr reply = call.wait();
      const auto parent = atspi_wire::referencePropertyReply(reply.get());
      if (parent && keyOf(*parent) == node->key) return kAXErrorSuccess;
    }
    std::vector<Node> next;
    std::vector<std::size_t> here;
    std::deque<std::pair<std::size_t, AtspiPendingCall>> inFlight;
    std::size_t sent = 0;
    while (sent < level.size() || !inFlight.empty()) {
      while (sent < level.size() && inFlight.size() < kParentWindow) {
        const Key& key = level[sent].key;
        inFlight.emplace_back(
            sent, connections_.send(atspi_wire::methodCall(
                      key.first, key.second, atspi_wire::kAccessibleInterface, "GetChildren")));
        ++sent;
      }
      auto [at, call] = std::move(inFlight.front());
      inFlight.pop_front();
      const DBusMessagePtr reply = call.wait();
      auto children = atspi_wire::referencesReply(reply.get());
      if (!children) return kAXErrorCannotComplete;
      const Node& parent = level[at];
      std::vector<std::optional<std::size_t>> places(children->size());
      for (std::size_t child = 0; child < children->size(); ++child) {
        const auto found = positions.find(keyOf((*children)[child]));
        if (found == positions.end()) continue;
        // Listed elsewhere than the tree now shows it: the tree changed since.
        if (found->second < parent.low || found->second >= parent.high) {
          return kAXErrorCannotComplete;
        }
        places[child] = found->second;
        here.push_back(found->second);
      }
      std::vector<std::size_t> lows(places.size());
      std::size_t low = parent.low;
      for (std::size_t child = 0; child < places.size(); ++child) {
        if (places[child]) low = *places[child] + 1;
        lows[child] = low;
      }
      std::vector<std::size_t> highs(places.size());
      std::size_t high = parent.high;
      for (std::size_t child = places.size(); child-- > 0;) {
        highs[child] = high;
        if (places[child]) high = *places[child];
      }
      for (std::size_t child = 0; child < places.size(); ++child) {
        if (lows[child] < highs[child]) {
          next.push_back({keyOf((*children)[child]), lows[child], highs[child]});
        }
      }
    }
    judged += here.size();
    // A level's matches in document order are the walk's order at that depth.
    bool found = false;
    if (const AXError code = judgeInOrder(references, here, judge,
                                          [&](std::size_t index, const auto&) {
                                            matches.push_back({index, depth});
                                            found = true;
                                            return true;
                                          });
        code != kAXErrorSuccess) {
      return code;
    }
    if (found) {
      settled = true;
      return kAXErrorSuccess;
    }
    level = std::move(next);
  }
  // Every match met and judged, none kept; a match never met means the tree changed since.
  settled = judged == references.size();
  return kAXErrorSuccess;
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
