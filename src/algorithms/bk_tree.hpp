// A Burkhard–Keller tree over UTF-8 texts under the unit-cost Levenshtein
// distance of their bytes.
//
// Every node's children hang off it by their distance to it, at most one per
// distance.  By the triangle inequality, a text within `t` of the query can
// only sit below a child whose edge distance k satisfies |d - k| <= t, d
// being the query's distance to the node; the search descends only there.
//
// Nodes live in one vector and name each other by index; short texts are
// kept in their nodes, longer ones back to back in one buffer.  Nodes are
// only ever appended, except that `clear` drops them all and `truncate`
// the latest ones.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/common.hpp"
#include "algorithms/levenshtein_cached.hpp"

namespace vantomir::algorithms {

class BkTree {
 public:
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }

  void clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    texts_.clear();
    texts_.shrink_to_fit();
  }

  // Adds `text` unless the tree holds it already; true when added.
  bool insert(std::string_view text) {
    const Query query(bytes_of(text));
    return insert(text, query);
  }

  // Adds `text` unless a text within `threshold` is present; true when added.
  // Every node that the triangle inequality does not rule out is examined,
  // so the answer does not depend on the order of the children.
  bool insert_unless_within(std::string_view text, std::uint64_t threshold) {
    const Query query(bytes_of(text));
    return !has_within(query, threshold) && insert(text, query);
  }

  // Undoes the insertions made since the tree held `count` nodes: the nodes
  // added since, their edges and their texts go, and every parent's widest
  // edge is that of the children it keeps.  (The order in which a node's
  // children are visited may differ from before: it is a hash map's.)
  void truncate(std::size_t count) {
    if (count >= nodes_.size()) return;
    for (std::size_t at = 0; at < count; ++at) {
      Node& node = nodes_[at];
      if (absl::erase_if(node.children, [&](const auto& edge) { return edge.second >= count; }) ==
          0) {
        continue;
      }
      std::uint32_t widest = 0;
      for (const auto& [k, child] : node.children) {
        widest = std::max(widest, k < kWide ? static_cast<std::uint32_t>(k) : kWide);
      }
      node.widest_edge = widest;
    }
    for (std::size_t at = count; at < nodes_.size(); ++at) {
      if (nodes_[at].length > kInline) {
        std::size_t start = 0;
        std::memcpy(&start, nodes_[at].text, sizeof start);
        texts_.resize(start);
        break;
      }
    }
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(count), nodes_.end());
  }

  void swap(BkTree& other) noexcept {
    nodes_.swap(other.nodes_);
    texts_.swap(other.texts_);
    frontier_.swap(other.frontier_);
    std::swap(evaluations_, other.evaluations_);
  }

  // Calls f(text, distance, position) for every text within `threshold` of
  // `text`, position being the order in which the texts were added.
  template <class F>
  void for_each_within(std::string_view text, std::uint64_t threshold, F&& f) {
    const Query query(bytes_of(text));
    search(query, threshold, [&](std::size_t at, std::uint64_t d) {
      f(text_of(at), d, at);
      return true;
    });
  }

  // Calls f(text) for every node, depth first from the root, a node's
  // children pushed in the order of its map, until f returns false.
  template <class F>
  void for_each_depth_first(F&& f) const {
    if (nodes_.empty()) return;
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      if (!f(text_of(at))) return;
      for (const auto& [k, child] : nodes_[at].children) stack.push_back(child);
    }
  }

  // How many distances the tree has computed since it was made.
  std::uint64_t distance_evaluations() const { return evaluations_; }

 private:
  using Query = CachedLevenshtein<std::uint8_t>;

  // One cache line: a search reads a node's text, widest edge and child
  // map together.  Texts of up to kInline bytes (most words) live in the
  // node itself, longer ones in `texts_`.
  static constexpr std::size_t kInline = 12;
  struct alignas(64) Node {
    absl::flat_hash_map<std::uint64_t, std::size_t> children;
    std::uint64_t length = 0;
    // The largest edge distance to a child, or kWide for one too large to
    // keep here (texts over 4 GiB): then no bound is derived from it.
    std::uint32_t widest_edge = 0;
    char text[kInline];  // the text, or its offset in `texts_`
  };
  static constexpr std::uint32_t kWide = ~std::uint32_t{0};

  bool insert(std::string_view text, const Query& query) {
    if (nodes_.empty()) {
      append(text);
      return true;
    }
    std::size_t at = 0;
    while (true) {
      const std::uint64_t d = distance(at, query, kUnbounded);
      if (d == 0) return false;
      Node& node = nodes_[at];
      const auto child = node.children.find(d);
      if (child != node.children.end()) {
        at = child->second;
        continue;
      }
      const std::size_t added = nodes_.size();
      append(text);  // may reallocate: `node` is stale from here on
      Node& parent = nodes_[at];
      try {
        parent.children.emplace(d, added);
      } catch (...) {
        drop_last();  // no unreachable node is left behind
        throw;
      }
      if (d > parent.widest_edge)
        parent.widest_edge = d < kWide ? static_cast<std::uint32_t>(d) : kWide;
      return true;
    }
  }

  bool has_within(const Query& query, std::uint64_t threshold) {
    bool found = false;
    search(query, threshold, [&found](std::size_t, std::uint64_t) {
      found = true;
      return false;
    });
    return found;
  }

  // Calls on_match(node, distance) for every node within `threshold` of the
  // query until it returns false.
  template <class OnMatch>
  void search(const Query& query, std::uint64_t threshold, OnMatch&& on_match) {
    if (nodes_.empty()) return;
    // Nodes are examined in the order they were queued, so the prefetch
    // issued when a node is queued has time to land before it is read.
    frontier_.clear();
    frontier_.push_back(0);
    for (std::size_t next = 0; next < frontier_.size();) {
      const std::size_t at = frontier_[next++];
      const Node& node = nodes_[at];
      // Beyond its widest edge plus the threshold, a node neither matches
      // nor leads anywhere: the kernel may stop there.
      const std::uint64_t bound =
          node.widest_edge == kWide ? kUnbounded : saturating_add(node.widest_edge, threshold);
      const std::uint64_t d = distance(at, query, bound);
      if (d <= threshold && !on_match(at, d)) return;
      if (d > bound || node.children.empty()) continue;
      const std::uint64_t low = d > threshold ? d - threshold : 0;
      const std::uint64_t high = saturating_add(d, threshold);
      if (high - low < node.children.size()) {
        for (std::uint64_t k = low;; ++k) {
          const auto child = node.children.find(k);
          if (child != node.children.end()) push(child->second);
          if (k == high) break;
        }
      } else {
        for (const auto& [k, child] : node.children) {
          if (k >= low && k <= high) push(child);
        }
      }
    }
  }

  std::string_view text_of(std::size_t at) const {
    const Node& node = nodes_[at];
    if (node.length <= kInline) return std::string_view(node.text, node.length);
    std::size_t start = 0;
    std::memcpy(&start, node.text, sizeof start);
    return std::string_view(texts_).substr(start, node.length);
  }

  void push(std::size_t child) {
    __builtin_prefetch(&nodes_[child]);
    frontier_.push_back(child);
  }

  static std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  // The exact distance when it is at most `bound`, else something larger.
  std::uint64_t distance(std::size_t at, const Query& query, std::uint64_t bound) {
    ++evaluations_;
    return query.distance(bytes_of(text_of(at)), bound);
  }

  // Either both the node and its text are added, or neither.
  void append(std::string_view text) {
    Node& node = nodes_.emplace_back();
    node.length = text.size();
    if (text.size() <= kInline) {
      std::memcpy(node.text, text.data(), text.size());
      return;
    }
    const std::size_t start = texts_.size();
    std::memcpy(node.text, &start, sizeof start);
    try {
      texts_.append(text);
    } catch (...) {
      nodes_.pop_back();
      throw;
    }
  }

  void drop_last() {
    const Node& node = nodes_.back();
    if (node.length > kInline) {
      std::size_t start = 0;
      std::memcpy(&start, node.text, sizeof start);
      texts_.resize(start);
    }
    nodes_.pop_back();
  }

  std::vector<Node> nodes_;
  std::string texts_;
  std::vector<std::size_t> frontier_;  // the search's queue, kept between calls
  std::uint64_t evaluations_ = 0;
};

}  // namespace vantomir::algorithms
