// Saved indexes: one file per index, read back without tokenising again.
//
// Layout (all numbers little-endian):
//
//   offset  size  field
//   0       8     magic "VANTOMIR"
//   8       8     kind: "BM25\0\0\0\0" or "HYBRID\0\0"
//   16      4     format version (1 or kFormatVersion)
//   20      4     zero
//   24      8     payload length P
//   32      P     payload
//   32 + P  8     checksum of the payload (see checksum())
//
// The payload is a sequence of fields, each 8-byte aligned: scalars as 8
// bytes, arrays as an 8-byte element count and the elements, padded, and
// (from version 2) packed arrays of unsigned integers as an 8-byte count,
// an 8-byte byte length and the numbers as LEB128 varints (7 bits a byte,
// low first), padded.
//
// A version 2 BM25 payload holds what tokenising gave and nothing derived
// from it: the variant, parameters and analysis languages; the corpus
// (its bytes, then the documents' byte lengths packed); the repeated texts
// as packed pairs (document, last document with the same text) for the
// documents that are not the last with their text; the term spellings
// (bytes, packed lengths) in id order; the documents' term counts and their
// term ids, packed.  Loading rebuilds the postings, weights and
// IDFs with the code that built them, so scores are bit for bit the saved
// index's, and the file stays small: about one byte per token besides the
// texts.  Version 1 (still read) stored the derived arrays as they are in
// memory.
//
// A hybrid payload holds a BM25 payload, the algorithm name and delta, the
// embeddings (rows × dim 32-bit floats) and the metadata as JSON texts.
//
// Reading checks everything it relies on (sizes, ranges, orderings, the
// postings against the documents' terms), so a damaged file is refused with
// a message, never half-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/error.hpp"
#include "search/bm25_index.hpp"

namespace vantomir::search {

inline constexpr std::uint32_t kFormatVersion = 2;

enum class FileKind { bm25, hybrid };

// Appends fields to a payload.
class FileWriter {
 public:
  void u64(std::uint64_t value) { raw(&value, 8); }
  void f64(double value) { raw(&value, 8); }
  void text(std::string_view value);
  template <class T>
  void array(const T* data, std::size_t count) {
    u64(count);
    raw(data, count * sizeof(T));
    pad();
  }
  template <class T>
  void array(const std::vector<T>& values) {
    array(values.data(), values.size());
  }
  void texts(const TextStore& store);
  // A packed array of unsigned integers.
  void packed(const std::uint64_t* data, std::size_t count);
  void packed(const std::uint32_t* data, std::size_t count);
  // Texts as their bytes and packed byte lengths.
  void packed_texts(const TextStore& store);
  const std::string& bytes() const { return bytes_; }

 private:
  template <class T>
  void write_packed(const T* data, std::size_t count);
  void raw(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
  }
  void pad() { bytes_.append((8 - bytes_.size() % 8) % 8, '\0'); }
  std::string bytes_;
};

// Reads fields from a payload; every read checks the bounds.  `problem`
// names the first thing that went wrong.
class FileReader {
 public:
  // `owner` keeps the payload's buffer alive (may be null: texts are then
  // copied out).
  FileReader(std::string_view payload, std::uint32_t version,
             std::shared_ptr<const char[]> owner = nullptr)
      : bytes_(payload), version_(version), owner_(std::move(owner)) {}
  std::uint32_t version() const { return version_; }
  bool u64(std::uint64_t& out);
  bool f64(double& out);
  bool text(std::string& out);
  template <class T>
  bool array(std::vector<T>& out, std::uint64_t limit = ~std::uint64_t{0}) {
    std::uint64_t count = 0;
    if (!u64(count)) return false;
    if (count > limit || count > (bytes_.size() - at_) / sizeof(T)) return fail("is truncated");
    out.resize(static_cast<std::size_t>(count));
    if (count != 0) std::memcpy(out.data(), bytes_.data() + at_, count * sizeof(T));
    at_ += count * sizeof(T);
    return skip_pad();
  }
  bool texts(TextStore& out);
  // A packed array, each number at most `largest`.
  bool packed(std::vector<std::uint32_t>& out, std::uint64_t largest);
  bool packed(std::vector<std::uint64_t>& out, std::uint64_t largest);
  // With `share`, the texts stay in the payload's buffer.
  bool packed_texts(TextStore& out, bool share = false);
  bool at_end() const { return at_ == bytes_.size(); }
  bool fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  std::string problem;

 private:
  bool skip_pad();
  template <class T>
  bool read_packed(std::vector<T>& out, std::uint64_t largest);
  std::string_view bytes_;
  std::uint32_t version_;
  std::shared_ptr<const char[]> owner_;
  std::size_t at_ = 0;
};

// A saved file read into one buffer, its header checked.  The payload is
// parsed in place, and the corpus's texts stay in the buffer (which the
// index then shares) rather than being copied out of it.  (Not a mapping of
// the file: a mapped file that another program truncates would bring the
// process down on the next read of a text.)
class LoadedIndexFile {
 public:
  LoadedIndexFile(std::shared_ptr<const char[]> buffer, std::string_view payload,
                  std::uint32_t version)
      : buffer_(std::move(buffer)), payload_(payload), version_(version) {}

  FileReader reader() const { return FileReader(payload_, version_, buffer_); }

 private:
  std::shared_ptr<const char[]> buffer_;
  std::string_view payload_;
  std::uint32_t version_;
};

// Whole files: the header, payload and checksum around a payload.  Writing
// goes to a temporary file beside `path` that replaces it only when
// complete.  Errors name the file.
// `shown` is the path as messages name it.
frame::Result<bool> write_index_file(const std::string& path, const std::string& shown,
                                     FileKind kind, const std::string& payload);
frame::Result<LoadedIndexFile> read_index_file(const std::string& path, const std::string& shown,
                                               FileKind kind);

// The BM25 part of a payload.
struct IndexFile {
  static void write(const Bm25Index& index, FileWriter& out);
  static bool read(FileReader& in, Bm25Index& out);

 private:
  static bool read_version_1(FileReader& in, Bm25Index& out);
  // Checks the header's variant, flag and languages (both versions) and
  // sets them on `index`.
  static bool adopt_header(FileReader& in, Bm25Index& index, std::uint64_t variant,
                           std::uint64_t normalize);
  // Interns the saved term spellings as the vocabulary, ids in file order.
  static bool adopt_terms(FileReader& in, Bm25Index& index, const TextStore& terms);
};

const char* variant_name(Bm25Variant variant);

}  // namespace vantomir::search
