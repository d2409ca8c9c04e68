#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/atspi/atspi_connections.h"
#include "linux/atspi/atspi_wire.h"
#include "platform/accessibility.h"

namespace hushwick::linux_platform {

// A search of an application's tree answered by the application itself: AT-SPI's Collection
// interface lists every element below a root whose role is one of a set, in one message, in
// document order. Their depths below the root, which the listing does not give, are learnt from
// their parents: asked level by level, each element's parent once, a whole level's questions
// sent together, so that the messages grow with the number of matches and the distinct
// elements above them, not with the tree. A match's parent comes with its other properties
// (name, description, object attributes: one GetAll), which whoever searched for buttons reads
// next, unless there are very many matches; those above the matches are asked for their parent
// alone. Main thread only.
class AtspiCollection {
 public:
  explicit AtspiCollection(AtspiConnections& connections) : connections_(connections) {}
  AtspiCollection(const AtspiCollection&) = delete;
  AtspiCollection& operator=(const AtspiCollection&) = delete;

  struct Match {
    atspi_wire::ObjectReference reference;
    std::int64_t depth;
    // Its Properties.GetAll reply, as the turn cache keeps it, and what it says, read through
    // while the application was still answering the others.
    DBusMessagePtr properties;
    std::optional<std::optional<atspi_wire::AccessibleProperties>> parsed;
  };

  // Sends the search for the elements below `root` with one of `roles` (AT-SPI role numbers),
  // at most `limit`, without waiting; `finish` waits for it.
  AtspiPendingCall ask(const std::string& busName, const std::string& path,
                       const std::vector<std::uint32_t>& roles, std::size_t limit);

  // The search's matches with their depths, in document order. kAXErrorNotImplemented when the
  // application does not offer the search; another failure when its answer or a parent's did
  // not come or made no sense (a parent chain that does not reach the root), or when `limit`
  // matches came (the list may be cut short).
  AXError finish(AtspiPendingCall& search, const std::string& busName, const std::string& path,
                 std::size_t limit, std::vector<Match>& matches);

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
  // A match's GetAll reply and what it says.
  struct PropertiesReply {
    DBusMessagePtr message;
    std::optional<atspi_wire::AccessibleProperties> read;
  };

  // Each element's depth below the root, learnt from its parents; nullopt when some chain did
  // not reach the root.
  std::optional<std::vector<std::int64_t>> depths(
      const atspi_wire::ObjectReference& root,
      const std::vector<atspi_wire::ObjectReference>& elements,
      std::vector<PropertiesReply>& properties);

  AtspiConnections& connections_;
};

}  // namespace hushwick::linux_platform
