// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/atspi/atspi_connections.h"
#include "linux/atspi/atspi_wire.h"
#include "platform/accessibility.h"

namespace hushwick::linux_platform {

// A search of an application's tree answered by the application itself: AT-SPI's Collection
// interface lists every element below a root whose role is one of a set, in one message, in
// document order. A judge keeps or drops matches once their properties (name, description,
// object attributes and parent: one GetAll each, a bounded window in flight) have come; only the
// replies of kept ones are held on to. Their depths below the root, which the listing does not
// give, are learnt one of two ways. Few matches: each is judged, and the kept ones climbed from
// to the root through their parents, level by level, each element's parent asked once, and,
// when asked to, no further than the level at which the first reaches the root. Many: from the
// top down, a level's children lists at a time, entering only elements that hold matches (the
// list's document order tells which) and judging a level's matches before going deeper, so that
// the look-alikes below the level of the one chosen cost nothing. Where only the first kept
// match at the least depth is wanted, the tree is searched level by level first, without the
// listing of the whole: an application goes through a wide element's children once per pass
// over it, in time that grows with each child's place, so a whole-tree listing followed by a
// children list of the same wide element costs it that pass twice. Main thread only.
class AtspiCollection {
 public:
  explicit AtspiCollection(AtspiConnections& connections) : connections_(connections) {}
  AtspiCollection(const AtspiCollection&) = delete;
  AtspiCollection& operator=(const AtspiCollection&) = delete;

  // A kept match: its place in the search's list and its depth below the root.
  struct Match {
    std::size_t index;
    std::int64_t depth;
  };

  // Decides about the match at `index` of the list, given its reference, its properties reply
  // and what that says (empty when it is no property list); the reply is the judge's to keep.
  using Judge = std::function<ListedVerdict(
      std::size_t index, const atspi_wire::ObjectReference& match, DBusMessagePtr properties,
      std::optional<atspi_wire::AccessibleProperties> read)>;

  // Sends the search for the elements below `root` with one of `roles` (AT-SPI role numbers),
  // at most `limit`, without waiting; `finish` waits for it.
  AtspiPendingCall ask(const std::string& busName, const std::string& path,
                       const std::vector<std::uint32_t>& roles, std::size_t limit);

  // The matches `judge` keeps, with their depths, in document order; with `shallowestOnly`, only
  // those of the least depth among them. kAXErrorNotImplemented when the application does not
  // offer the search; kAXErrorCannotComplete when the judge said stop, or an answer did not come
  // or made no sense (a kept match's parent chain that does not reach the root); another
  // failure when `limit` matches came (the list may be cut short).
  AXError finish(AtspiPendingCall& search, const std::string& busName, const std::string& path,
                 std::size_t limit, const Judge& judge, bool shallowestOnly,
                 std::vector<Match>& matches);

  // The first match `judge` keeps at the least depth, searched level by level as the walk meets
  // the levels, without the whole tree ever being gone through: `firstBelowRoot` is the search
  // below the root with a limit of 1, as `ask` sends it. Each level's matches are asked of the
  // elements of the level above (among their own children only) and judged in document order
  // before the next level is entered; an element is entered only when a match lies below it,
  // asked with a limit of 1, at which the application stops looking. The path from an element to
  // its first match is learnt through the parents, so that none of the children before that
  // path is asked anything (nothing below them matches). `met` holds every match listed, which
  // the judge's indices and `matches` refer to. `settled` when that decided (also when nothing
  // was kept); false when it gave up, with an element of many children to enter, or more
  // questions than the budget: the whole tree is then for `finish` to search.
  AXError searchByLevels(AtspiPendingCall& firstBelowRoot, const std::string& busName,
                         const std::string& path, const std::vector<std::uint32_t>& roles,
                         std::size_t limit, const Judge& judge, bool& settled,
                         std::vector<atspi_wire::ObjectReference>& met,
                         std::vector<Match>& matches);

  // Sends the search for the siblings after the element at `elementPath` with one of `roles`,
  // asked of the object at `path`, without waiting; `listed` waits for it.
  AtspiPendingCall askLaterSiblings(const std::string& busName, const std::string& path,
                                    const std::string& elementPath,
                                    const std::vector<std::uint32_t>& roles);

  // A search's matches as listed, with nothing more learnt of them (a search by `ask` with a
  // limit of 1, at which the application stops looking, or by `askLaterSiblings`).
  // kAXErrorNotImplemented and the other failures as finish.
  AXError listed(AtspiPendingCall& search, const std::string& busName,
                 std::vector<atspi_wire::ObjectReference>& references);

 private:
  using Key = std::pair<std::string, std::string>;
  struct Chain {
    std::size_t index;
    // The element the chain has climbed to so far.
    Key at;
  };

  // Judges the matches at `indices` of `references`, in that order, their properties asked a
  // window ahead; `kept` is told of each one kept, with its parent from those properties, and
  // ends the judging by returning true. kAXErrorCannotComplete when the judge said stop.
  AXError judgeInOrder(
      const std::vector<atspi_wire::ObjectReference>& references,
      const std::vector<std::size_t>& indices, const Judge& judge,
      const std::function<bool(std::size_t, const std::optional<atspi_wire::ObjectReference>&)>&
          kept);

  // The first match kept at the least depth, found from the top down: `settled` when that
  // decided (also when none was kept), false when it gave up as costlier than judging all.
  AXError descend(const Key& root, const std::vector<atspi_wire::ObjectReference>& references,
                  const Judge& judge, bool& settled, std::vector<Match>& matches);

  // An element the level search enters, and the first match below it.
  struct Entered {
    Key key;
    Key first;
  };

  // Asks `make` of each key, a window in flight, counting them in `asked`, and hands the
  // replies to `take` in order; stops at a reply that did not come (kAXErrorCannotComplete) or
  // at the first for which `take` returns an error, and returns that.
  AXError askEach(const std::vector<Key>& keys,
                  const std::function<DBusMessagePtr(const Key&)>& make,
                  const std::function<AXError(std::size_t, DBusMessage*)>& take,
                  std::size_t& asked);

  // A search's reply read as `listed` reads it.
  AXError listedReply(DBusMessage* reply, const std::string& busName,
                      std::vector<atspi_wire::ObjectReference>& references);

  // Learns the parents from each entered element's first match up to the element itself, a
  // level at a time for all of them together. False when a chain does not reach its element
  // (the tree changed) or is longer than a tree's depth could be.
  bool learnPaths(const std::vector<Entered>& entered, std::map<Key, Key>& parents,
                  std::size_t& asked, AXError& code);

  // Climbs the chains to the root a level at a time; each chain reaching it gets its depth.
  // With `shallowestOnly`, stops at the first level at which any does and leaves out the rest.
  AXError climb(const Key& root, std::vector<Chain> chains, std::map<Key, Key>& parents,
                bool shallowestOnly, std::vector<Match>& matches);

  AtspiConnections& connections_;
};

}  // namespace hushwick::linux_platform
