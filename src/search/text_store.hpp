// Texts kept back to back in one buffer: the corpus of an index and the
// spelling of its terms, without a heap block per string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantomir::search {

class TextStore {
 public:
  void reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  void push_back(std::string_view text) {
    own();
    bytes_.append(text);
    ends_.push_back(bytes_.size());
  }
  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
  }

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return text_bytes().substr(begin, ends_[i] - begin);
  }
  // Heap bytes held (a shared buffer is counted by its owner).
  std::size_t bytes() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::uint64_t); }

  // The buffer and the end offsets, for saving; `adopt` takes them back
  // (the caller has checked that the offsets ascend and end at the size).
  std::string_view text_bytes() const { return shared_ ? shared_view_ : std::string_view(bytes_); }
  const std::vector<std::uint64_t>& ends() const { return ends_; }
  void adopt(std::string text_bytes, std::vector<std::uint64_t> ends) {
    bytes_ = std::move(text_bytes);
    ends_ = std::move(ends);
    shared_.reset();
    shared_view_ = {};
  }
  // The same with the texts left where they are, in a buffer that `owner`
  // keeps alive (a loaded file's): no copy.
  void adopt(std::shared_ptr<const char[]> owner, std::string_view text_bytes,
             std::vector<std::uint64_t> ends) {
    bytes_.clear();
    bytes_.shrink_to_fit();
    ends_ = std::move(ends);
    shared_ = std::move(owner);
    shared_view_ = text_bytes;
  }

 private:
  // Texts in a shared buffer move into bytes_ before anything is added.
  void own() {
    if (!shared_) return;
    bytes_.assign(shared_view_);
    shared_.reset();
    shared_view_ = {};
  }

  std::string bytes_;
  std::vector<std::uint64_t> ends_;
  std::shared_ptr<const char[]> shared_;
  std::string_view shared_view_;
};

}  // namespace vantomir::search
