// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/accessibility.h"

namespace hushwick::fakes {

// An in-memory accessibility tree. Elements are numbered nodes holding attributes of every value
// kind, each with the code its read returns, and action results. A node may be listed as the
// child of several parents (or of itself), as a real tree sometimes does. Each read of an
// element list makes fresh handles, as the platform does, and the fake keeps count of the handles
// alive. Every message received is counted by operation and attribute or action name, so that a
// test can show what was not sent.
class FakeAccessibility final : public Accessibility {
 public:
  using NodeId = std::size_t;

  enum class Operation {
    isProcessTrusted,
    promptForTrust,
    createApplication,
    setMessagingTimeout,
    setBooleanAttributeTrue,
    copyAttributeValue,
    copyElementsWithRoles,
    copyFirstElementsWithRoles,
    performAction,
    hitTest,
  };

  // How the tree answers a search by role: as a plain depth-first traversal, or not at all
  // (the search is not offered, or it fails as a search that outlasts the messaging timeout).
  // How copyElementsWithRoles answers: a plain traversal that hands out every element with its
  // depth; the same, asking the filter first of every element listed and handing out the
  // shallowest of those kept, as a platform does where depths cost more than labels; or not.
  enum class RoleSearch { traversal, labelsFirst, notImplemented, timesOut };

  // A stored attribute: the code a read returns and the value handed out with it. The value is
  // handed out with a failing code too, so that a caller that does not check the code is caught.
  struct Attribute {
    AXError code = kAXErrorSuccess;
    std::variant<std::monostate, std::string, std::vector<NodeId>, OtherValue> value;
  };

  // Whether this process counts as trusted.
  bool trusted = true;
  // Changes `trusted` and tells the trust listener, as the platform tells of a switch flipped.
  void setTrusted(bool value);

  // Runs after each message has been counted: a test lets virtual time pass per message, as it
  // does while a slow application answers.
  std::function<void()> onMessage;

  // What a hit test answers, and what it makes the application do: a test brings a lagging
  // tree up to date here, as a browser does when asked where an element lies.
  AXError hitTestResult = kAXErrorSuccess;
  std::function<void(NodeId)> onHitTest;

  RoleSearch roleSearch = RoleSearch::traversal;
  // Elements a search may pass through before it counts as timed out: a tree that lists an
  // element under itself never ends otherwise.
  std::size_t roleSearchReach = 1'000'000;

  // Building the tree. Reads of an attribute never set fail with kAXErrorAttributeUnsupported,
  // actions never set with kAXErrorActionUnsupported.
  NodeId addElement();
  void setAttribute(NodeId node, std::string_view name, Attribute attribute);
  void setText(NodeId node, std::string_view name, std::string text);
  void setElements(NodeId node, std::string_view name, std::vector<NodeId> elements);
  void setOther(NodeId node, std::string_view name);
  // The read succeeds without a value.
  void setNoValue(NodeId node, std::string_view name);
  // Later reads of the attribute give `code`; a value stored before is still handed out.
  void setReadCode(NodeId node, std::string_view name, AXError code);
  // Appends to the node's "AXChildren" list (making it a list if it was none).
  void addChild(NodeId parent, NodeId child);
  void setActionResult(NodeId node, std::string_view action, AXError code);
  // What setting the attribute to true answers (success unless set); a successful set stores a
  // value of the "other" kind (a boolean).
  void setWriteResult(NodeId node, std::string_view name, AXError code);
  // Every later message to the node fails with kAXErrorInvalidUIElement, as for an element whose
  // process has gone.
  void invalidate(NodeId node);
  // The root that createApplication gives for a process. Other processes get an element on
  // which every message fails with kAXErrorInvalidUIElement.
  void setApplication(std::int32_t processIdentifier, NodeId root);

  // A handle to a node, as a read would give it.
  [[nodiscard]] AccessibilityElement element(NodeId node);
  // The node behind a handle made by this fake; nullopt for any other handle.
  [[nodiscard]] std::optional<NodeId> idOf(const AccessibilityElement& element) const;

  // What was received.
  [[nodiscard]] std::size_t count(Operation operation) const;
  [[nodiscard]] std::size_t count(Operation operation, std::string_view name) const;
  [[nodiscard]] std::size_t messageCount() const;
  // Attribute reads that reached the node.
  [[nodiscard]] std::size_t readsOf(NodeId node) const;
  // Forgets the counts and the records below.
  void clearMessages();

  struct Action {
    NodeId node;
    std::string name;
  };
  struct BooleanSet {
    NodeId node;
    std::string attribute;
  };
  struct Timeout {
    NodeId node;
    float seconds;
  };
  // Messages received by existing elements, whatever they answered.
  std::vector<Action> performed;
  std::vector<BooleanSet> booleansSet;
  std::vector<Timeout> timeouts;
  std::vector<std::int32_t> createdApplications;
  std::vector<NodeId> roleSearchRoots;
  // The elements a labels-first search kept, whose depths it learnt.
  std::vector<NodeId> roleSearchKept;
  std::size_t promptCount = 0;

  // Handles to this fake's elements alive now, and the most ever alive at once.
  [[nodiscard]] std::size_t liveHandles() const { return census_->live; }
  [[nodiscard]] std::size_t peakLiveHandles() const { return census_->peak; }

  // Accessibility
  bool isProcessTrusted() override;
  void setTrustListener(std::function<void()> changed) override;
  void promptForTrust() override;
  AccessibilityElement createApplication(std::int32_t processIdentifier) override;
  AXError setMessagingTimeout(const AccessibilityElement& element, float seconds) override;
  AXError setBooleanAttributeTrue(const AccessibilityElement& element,
                                  std::string_view attribute) override;
  AXError copyAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                             AttributeValue& value) override;
  AXError copyElementsWithRoles(const AccessibilityElement& root,
                                std::span<const std::string_view> roles, std::size_t limit,
                                const ListedFilter& filter,
                                std::vector<FoundElement>& found) override;
  AXError copyFirstElementsWithRoles(const AccessibilityElement& root,
                                     std::span<const std::string_view> roles,
                                     std::vector<AccessibilityElement>& found) override;
  AXError performAction(const AccessibilityElement& element, std::string_view action) override;
  AXError hitTest(const AccessibilityElement& element) override;

  struct Census {
    std::size_t live = 0;
    std::size_t peak = 0;
  };

 private:
  struct Node {
    std::map<std::string, Attribute, std::less<>> attributes;
    std::map<std::string, AXError, std::less<>> actions;
    std::map<std::string, AXError, std::less<>> writeResults;
    bool valid = true;
  };

  // The node a message goes to, or nullptr when every message to it fails.
  Node* target(const AccessibilityElement& element);
  void note(Operation operation, std::string_view name);
  // Both searches by role, as a plain depth-first traversal: at most `limit` found, and the
  // parent of each in `parents` when asked.
  AXError searchByRoles(const AccessibilityElement& root, std::span<const std::string_view> roles,
                        std::size_t limit, std::vector<FoundElement>& found,
                        std::vector<NodeId>* parents = nullptr);

  std::function<void()> trustListener_;
  std::vector<Node> nodes_;
  std::map<std::int32_t, NodeId> applications_;
  std::map<std::pair<Operation, std::string>, std::size_t, std::less<>> counts_;
  std::map<NodeId, std::size_t> readsByNode_;
  // Shared with the handles, which may outlive the fake.
  std::shared_ptr<Census> census_ = std::make_shared<Census>();
};

}  // namespace hushwick::fakes
