// SPDX-License-Identifier: MIT
#include "fakes/fake_accessibility.h"

#include <algorithm>
#include <limits>

namespace hushwick::fakes {
namespace {

// Stands for the element of a process that does not exist.
constexpr FakeAccessibility::NodeId kNoElement = std::numeric_limits<std::size_t>::max();

class FakeElement final : public AccessibilityElement::Object {
 public:
  FakeElement(const FakeAccessibility* owner, FakeAccessibility::NodeId node,
              std::shared_ptr<FakeAccessibility::Census> census)
      : owner_(owner), node_(node), census_(std::move(census)) {
    census_->peak = std::max(census_->peak, ++census_->live);
  }
  FakeElement(const FakeElement&) = delete;
  FakeElement& operator=(const FakeElement&) = delete;
  ~FakeElement() override { --census_->live; }

  [[nodiscard]] const FakeAccessibility* owner() const { return owner_; }
  [[nodiscard]] FakeAccessibility::NodeId node() const { return node_; }

 private:
  const FakeAccessibility* owner_;
  FakeAccessibility::NodeId node_;
  std::shared_ptr<FakeAccessibility::Census> census_;
};

}  // namespace

FakeAccessibility::NodeId FakeAccessibility::addElement() {
  nodes_.emplace_back();
  return nodes_.size() - 1;
}

void FakeAccessibility::setAttribute(NodeId node, std::string_view name, Attribute attribute) {
  nodes_.at(node).attributes.insert_or_assign(std::string(name), std::move(attribute));
}

void FakeAccessibility::setText(NodeId node, std::string_view name, std::string text) {
  setAttribute(node, name, {kAXErrorSuccess, std::move(text)});
}

void FakeAccessibility::setElements(NodeId node, std::string_view name,
                                    std::vector<NodeId> elements) {
  setAttribute(node, name, {kAXErrorSuccess, std::move(elements)});
}

void FakeAccessibility::setOther(NodeId node, std::string_view name) {
  setAttribute(node, name, {kAXErrorSuccess, OtherValue{}});
}

void FakeAccessibility::setNoValue(NodeId node, std::string_view name) {
  setAttribute(node, name, {kAXErrorSuccess, std::monostate{}});
}

void FakeAccessibility::setReadCode(NodeId node, std::string_view name, AXError code) {
  auto& attributes = nodes_.at(node).attributes;
  auto it = attributes.find(name);
  if (it == attributes.end()) it = attributes.emplace(std::string(name), Attribute{}).first;
  it->second.code = code;
}

void FakeAccessibility::addChild(NodeId parent, NodeId child) {
  (void)nodes_.at(child);
  auto& attributes = nodes_.at(parent).attributes;
  auto it = attributes.find(std::string_view("AXChildren"));
  if (it == attributes.end()) {
    it = attributes.emplace("AXChildren", Attribute{kAXErrorSuccess, std::vector<NodeId>{}}).first;
  }
  auto* list = std::get_if<std::vector<NodeId>>(&it->second.value);
  if (list == nullptr) {
    it->second.value = std::vector<NodeId>{};
    list = std::get_if<std::vector<NodeId>>(&it->second.value);
  }
  list->push_back(child);
}

void FakeAccessibility::setActionResult(NodeId node, std::string_view action, AXError code) {
  nodes_.at(node).actions.insert_or_assign(std::string(action), code);
}

void FakeAccessibility::setWriteResult(NodeId node, std::string_view name, AXError code) {
  nodes_.at(node).writeResults.insert_or_assign(std::string(name), code);
}

void FakeAccessibility::invalidate(NodeId node) { nodes_.at(node).valid = false; }

void FakeAccessibility::setApplication(std::int32_t processIdentifier, NodeId root) {
  (void)nodes_.at(root);
  applications_.insert_or_assign(processIdentifier, root);
}

AccessibilityElement FakeAccessibility::element(NodeId node) {
  return AccessibilityElement(std::make_shared<const FakeElement>(this, node, census_));
}

std::optional<FakeAccessibility::NodeId> FakeAccessibility::idOf(
    const AccessibilityElement& element) const {
  const auto* object = element.as<FakeElement>();
  if (object == nullptr || object->owner() != this || object->node() == kNoElement) {
    return std::nullopt;
  }
  return object->node();
}

std::size_t FakeAccessibility::count(Operation operation) const {
  std::size_t total = 0;
  for (const auto& [key, n] : counts_) {
    if (key.first == operation) total += n;
  }
  return total;
}

std::size_t FakeAccessibility::count(Operation operation, std::string_view name) const {
  const auto it = counts_.find(std::pair(operation, std::string(name)));
  return it == counts_.end() ? 0 : it->second;
}

std::size_t FakeAccessibility::messageCount() const {
  std::size_t total = 0;
  for (const auto& entry : counts_) total += entry.second;
  return total;
}

std::size_t FakeAccessibility::readsOf(NodeId node) const {
  const auto it = readsByNode_.find(node);
  return it == readsByNode_.end() ? 0 : it->second;
}

void FakeAccessibility::clearMessages() {
  counts_.clear();
  readsByNode_.clear();
  performed.clear();
  booleansSet.clear();
  timeouts.clear();
  createdApplications.clear();
  roleSearchRoots.clear();
  roleSearchKept.clear();
  promptCount = 0;
}

void FakeAccessibility::note(Operation operation, std::string_view name) {
  ++counts_[std::pair(operation, std::string(name))];
  if (onMessage) onMessage();
}

void FakeAccessibility::setTrusted(bool value) {
  trusted = value;
  if (trustListener_) trustListener_();
}

void FakeAccessibility::setTrustListener(std::function<void()> changed) {
  trustListener_ = std::move(changed);
}

FakeAccessibility::Node* FakeAccessibility::target(const AccessibilityElement& element) {
  const auto node = idOf(element);
  if (!node || !nodes_.at(*node).valid) return nullptr;
  return &nodes_[*node];
}

bool FakeAccessibility::isProcessTrusted() {
  note(Operation::isProcessTrusted, {});
  return trusted;
}

void FakeAccessibility::promptForTrust() {
  note(Operation::promptForTrust, {});
  ++promptCount;
}

AccessibilityElement FakeAccessibility::createApplication(std::int32_t processIdentifier) {
  note(Operation::createApplication, {});
  createdApplications.push_back(processIdentifier);
  const auto it = applications_.find(processIdentifier);
  return element(it == applications_.end() ? kNoElement : it->second);
}

AXError FakeAccessibility::setMessagingTimeout(const AccessibilityElement& element, float seconds) {
  note(Operation::setMessagingTimeout, {});
  if (target(element) == nullptr) return kAXErrorInvalidUIElement;
  timeouts.push_back({*idOf(element), seconds});
  return kAXErrorSuccess;
}

AXError FakeAccessibility::setBooleanAttributeTrue(const AccessibilityElement& element,
                                                   std::string_view attribute) {
  note(Operation::setBooleanAttributeTrue, attribute);
  Node* node = target(element);
  if (node == nullptr) return kAXErrorInvalidUIElement;
  booleansSet.push_back({*idOf(element), std::string(attribute)});
  const auto it = node->writeResults.find(attribute);
  const AXError code = it == node->writeResults.end() ? kAXErrorSuccess : it->second;
  if (code == kAXErrorSuccess)
    node->attributes.insert_or_assign(std::string(attribute),
                                      Attribute{kAXErrorSuccess, OtherValue{}});
  return code;
}

AXError FakeAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                              std::string_view attribute, AttributeValue& value) {
  note(Operation::copyAttributeValue, attribute);
  value = std::monostate{};
  Node* node = target(element);
  if (node == nullptr) return kAXErrorInvalidUIElement;
  ++readsByNode_[*idOf(element)];
  const auto it = node->attributes.find(attribute);
  if (it == node->attributes.end()) return kAXErrorAttributeUnsupported;
  const Attribute& stored = it->second;
  if (const auto* text = std::get_if<std::string>(&stored.value)) {
    value = *text;
  } else if (const auto* ids = std::get_if<std::vector<NodeId>>(&stored.value)) {
    std::vector<AccessibilityElement> elements;
    elements.reserve(ids->size());
    for (const NodeId id : *ids) elements.push_back(this->element(id));
    value = std::move(elements);
  } else if (std::holds_alternative<OtherValue>(stored.value)) {
    value = OtherValue{};
  }
  return stored.code;
}

AXError FakeAccessibility::copyElementsWithRoles(const AccessibilityElement& root,
                                                 std::span<const std::string_view> roles,
                                                 std::size_t limit, const ListedFilter& filter,
                                                 std::vector<FoundElement>& found) {
  note(Operation::copyElementsWithRoles, {});
  found.clear();
  if (target(root) == nullptr) return kAXErrorInvalidUIElement;
  roleSearchRoots.push_back(*idOf(root));
  if (const AXError code = searchByRoles(root, roles, limit, found); code != kAXErrorSuccess) {
    return code;
  }
  if (found.size() >= limit) {
    found.clear();
    return kAXErrorCannotComplete;
  }
  if (roleSearch != RoleSearch::labelsFirst || !filter) return kAXErrorSuccess;
  std::vector<FoundElement> kept;
  for (auto& listed : found) {
    switch (filter(listed.element)) {
      case ListedVerdict::stop:
        found.clear();
        return kAXErrorCannotComplete;
      case ListedVerdict::drop:
        break;
      case ListedVerdict::keep:
        roleSearchKept.push_back(*idOf(listed.element));
        kept.push_back(std::move(listed));
        break;
    }
  }
  found.clear();
  if (kept.empty()) return kAXErrorSuccess;
  const auto shallowest =
      std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.depth < b.depth;
      })->depth;
  for (auto& element : kept) {
    if (element.depth == shallowest) found.push_back(std::move(element));
  }
  return kAXErrorSuccess;
}

AXError FakeAccessibility::copyFirstElementsWithRoles(const AccessibilityElement& root,
                                                      std::span<const std::string_view> roles,
                                                      std::vector<AccessibilityElement>& found) {
  note(Operation::copyFirstElementsWithRoles, {});
  found.clear();
  if (target(root) == nullptr) return kAXErrorInvalidUIElement;
  std::vector<FoundElement> first;
  std::vector<NodeId> parents;
  if (const AXError code = searchByRoles(root, roles, 1, first, &parents);
      code != kAXErrorSuccess) {
    return code;
  }
  if (first.empty()) return kAXErrorNoValue;
  found.push_back(first.front().element);
  // Its later siblings, as the parent that listed it lists them.
  const NodeId firstId = *idOf(first.front().element);
  const auto& listing =
      nodes_.at(parents.front()).attributes.find(std::string_view("AXChildren"))->second;
  const auto& siblings = std::get<std::vector<NodeId>>(listing.value);
  const auto at = std::find(siblings.begin(), siblings.end(), firstId);
  for (auto next = at == siblings.end() ? at : at + 1; next != siblings.end(); ++next) {
    const Node& node = nodes_.at(*next);
    const auto role = node.attributes.find(std::string_view("AXRole"));
    if (!node.valid || role == node.attributes.end() || role->second.code != kAXErrorSuccess) {
      continue;
    }
    const auto* name = std::get_if<std::string>(&role->second.value);
    if (name != nullptr && std::find(roles.begin(), roles.end(), *name) != roles.end()) {
      found.push_back(element(*next));
    }
  }
  return kAXErrorSuccess;
}

AXError FakeAccessibility::searchByRoles(const AccessibilityElement& root,
                                         std::span<const std::string_view> roles, std::size_t limit,
                                         std::vector<FoundElement>& found,
                                         std::vector<NodeId>* parents) {
  found.clear();
  if (parents != nullptr) parents->clear();
  if (roleSearch == RoleSearch::notImplemented) return kAXErrorNotImplemented;
  if (roleSearch == RoleSearch::timesOut) return kAXErrorCannotComplete;

  // What the tree holds, read without messages: an element's children as its "AXChildren"
  // read gives them (none when that read fails), its role when the read succeeds.
  const auto childrenOf = [&](NodeId id) -> std::vector<NodeId> {
    const Node& node = nodes_[id];
    const auto it = node.attributes.find(std::string_view("AXChildren"));
    if (it == node.attributes.end() || it->second.code != kAXErrorSuccess) return {};
    const auto* ids = std::get_if<std::vector<NodeId>>(&it->second.value);
    return ids != nullptr ? *ids : std::vector<NodeId>{};
  };
  const auto matches = [&](NodeId id) {
    const Node& node = nodes_[id];
    const auto it = node.attributes.find(std::string_view("AXRole"));
    if (it == node.attributes.end() || it->second.code != kAXErrorSuccess) return false;
    const auto* role = std::get_if<std::string>(&it->second.value);
    return role != nullptr && std::find(roles.begin(), roles.end(), *role) != roles.end();
  };

  // Depth-first, children in list order; an element gone is neither listed nor entered.
  struct Pending {
    NodeId node;
    std::int64_t depth;
    NodeId parent;
  };
  std::vector<Pending> stack;
  const auto pushChildren = [&](NodeId parent, std::int64_t depth) {
    const auto children = childrenOf(parent);
    for (std::size_t child = children.size(); child-- > 0;) {
      stack.push_back({children[child], depth + 1, parent});
    }
  };
  pushChildren(*idOf(root), 0);
  std::size_t reached = 0;
  while (!stack.empty() && found.size() < limit) {
    const Pending next = stack.back();
    stack.pop_back();
    if (++reached > roleSearchReach) {
      found.clear();
      return kAXErrorCannotComplete;
    }
    if (!nodes_.at(next.node).valid) continue;
    if (matches(next.node)) {
      found.push_back({element(next.node), next.depth});
      if (parents != nullptr) parents->push_back(next.parent);
    }
    pushChildren(next.node, next.depth);
  }
  return kAXErrorSuccess;
}

AXError FakeAccessibility::performAction(const AccessibilityElement& element,
                                         std::string_view action) {
  note(Operation::performAction, action);
  Node* node = target(element);
  if (node == nullptr) return kAXErrorInvalidUIElement;
  performed.push_back({*idOf(element), std::string(action)});
  const auto it = node->actions.find(action);
  return it == node->actions.end() ? kAXErrorActionUnsupported : it->second;
}

AXError FakeAccessibility::hitTest(const AccessibilityElement& element) {
  note(Operation::hitTest, {});
  if (target(element) == nullptr) return kAXErrorInvalidUIElement;
  if (hitTestResult == kAXErrorSuccess && onHitTest) onHitTest(*idOf(element));
  return hitTestResult;
}

}  // namespace hushwick::fakes
