/*
 * Writes and reads saved index files: a fixed header, a payload and a trailing checksum around it.
 * FileWriter appends 8-byte-aligned fields and LEB128-packed arrays, and FileReader reads them
 * back with a bounds check on every step, recording the first problem in `problem`.
 * write_index_file publishes a payload through a temporary file that is renamed over the target,
 * while read_index_file loads the whole file into one shared buffer and checks magic, version,
 * kind, length and checksum before handing it on. IndexFile lays out the BM25 part in version 2
 * form and reads both versions, building into a local index and replacing `out` only once every
 * check has passed.
 */
#include "search/index_file.hpp"

#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "search/postings.hpp"

namespace vantomir::search {

namespace {

// The header is 32 bytes: magic (0-7), kind tag (8-15), version (16-19), zero (20-23) and payload
// length (24-31).
constexpr char kMagic[8] = {'V', 'A', 'N', 'T', 'O', 'M', 'I', 'R'};
constexpr std::size_t kHeader = 32;

// Each tag is exactly 8 bytes with NUL padding, because readers compare them with an 8-byte
// memcmp.
const char* kind_tag(FileKind kind) { return kind == FileKind::bm25 ? "BM25\0\0\0\0" : "HYBRID\0\0"; }
const char* kind_name(FileKind kind) {
  return kind == FileKind::bm25 ? "a BM25 index" : "a HybridSearchIndex";
}

// A 64-bit checksum of the payload, a word at a time: it catches damaged
// bytes, not deliberate forgery.
std::uint64_t checksum(std::string_view bytes) {
  // The length is folded into the seed before any byte, then whole words are mixed; memcpy avoids
  // unaligned loads.
  std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  // The trailing 0 to 7 bytes are folded in one at a time.
  for (; i < bytes.size(); ++i) {
    h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ull;
  }
  return h ^ (h >> 32);
}

// Reads the current errno, so callers must leave errno holding the cause when they call this.
frame::Error os_error(const std::string& path) {
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  return frame::Error::pending();
}

// Messages read as the quoted shown path followed by the reason, for example 'x.idx' is truncated.
frame::Error bad_file(const std::string& path, const std::string& why) {
  return frame::Error::value("'" + path + "' " + why);
}

}  // namespace

// A text is stored as a char array: its byte count, its bytes and padding to 8.
void FileWriter::text(std::string_view value) { array(value.data(), value.size()); }

// All text bytes go as one array, then the end offsets as a second array; FileReader::texts reads
// this version 1 form.
void FileWriter::texts(const TextStore& store) {
  array(store.text_bytes().data(), store.text_bytes().size());
  array(store.ends());
}

namespace {

template <class T>
void append_packed(std::string& bytes, const T* data, std::size_t count) {
  // LEB128 with low bits first and the high bit meaning that more bytes follow. For example, 300
  // becomes 0xAC 0x02, and any value below 128 takes a single byte.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t value = data[i];
    while (value >= 0x80) {
      bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    bytes.push_back(static_cast<char>(value));
  }
}

}  // namespace

template <class T>
void FileWriter::write_packed(const T* data, std::size_t count) {
  // The numbers are encoded first because their byte length is written before them.
  std::string encoded;
  append_packed(encoded, data, count);
  u64(count);
  u64(encoded.size());
  raw(encoded.data(), encoded.size());
  pad();
}

void FileWriter::packed(const std::uint64_t* data, std::size_t count) { write_packed(data, count); }
void FileWriter::packed(const std::uint32_t* data, std::size_t count) { write_packed(data, count); }

void FileWriter::packed_texts(const TextStore& store) {
  text(store.text_bytes());
  // End offsets become lengths so that most values pack into one byte; ends {3,3,7} give lengths
  // {3,0,4}.
  std::vector<std::uint64_t> lengths(store.size());
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < store.size(); ++i) {
    lengths[i] = store.ends()[i] - previous;
    previous = store.ends()[i];
  }
  packed(lengths.data(), lengths.size());
}

bool FileReader::u64(std::uint64_t& out) {
  // Comparing against the remaining size, rather than at_ + 8, cannot overflow, since at_ never
  // passes the size.
  if (bytes_.size() - at_ < 8) return fail("is truncated");
  std::memcpy(&out, bytes_.data() + at_, 8);
  at_ += 8;
  return true;
}

bool FileReader::f64(double& out) {
  std::uint64_t bits = 0;
  if (!u64(bits)) return false;
  std::memcpy(&out, &bits, 8);
  return true;
}

bool FileReader::text(std::string& out) {
  std::vector<char> chars;
  if (!array(chars)) return false;
  out.assign(chars.begin(), chars.end());
  return true;
}

bool FileReader::skip_pad() {
  // Advances to the next multiple of 8; at_ 13 skips 3 bytes.
  const std::size_t padding = (8 - at_ % 8) % 8;
  if (bytes_.size() - at_ < padding) return fail("is truncated");
  at_ += padding;
  return true;
}

// The ends must not decrease and the last must equal the byte count; no ends with a non-empty text
// fails the second check.
bool FileReader::texts(TextStore& out) {
  std::string chars;
  if (!text(chars)) return false;
  std::vector<std::uint64_t> ends;
  if (!array(ends)) return false;
  std::uint64_t previous = 0;
  for (const std::uint64_t end : ends) {
    if (end < previous) return fail("is corrupted (text offsets out of order)");
    previous = end;
  }
  if (previous != chars.size()) return fail("is corrupted (text offsets do not match the text)");
  out.adopt(std::move(chars), std::move(ends));
  return true;
}

template <class T>
bool FileReader::read_packed(std::vector<T>& out, std::uint64_t largest) {
  std::uint64_t count = 0;
  std::uint64_t length = 0;
  if (!u64(count) || !u64(length)) return false;
  // Checking the byte length against what remains, and the count against that length, limits the
  // resize below to the bytes actually present.
  if (length > bytes_.size() - at_) return fail("is truncated");
  // Every number takes a byte at least.
  if (count > length) return fail("is corrupted (packed numbers)");
  out.resize(static_cast<std::size_t>(count));
  const auto* at = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
  const auto* end = at + length;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (at == end) return fail("is corrupted (packed numbers)");
    std::uint64_t value = *at++;
    if (value >= 0x80) {  // most numbers take one byte
      value &= 0x7F;
      // Continuation bytes add 7 bits each; the tenth byte sits at shift 63.
      for (unsigned shift = 7;; shift += 7) {
        // Ten bytes hold 64 bits; a longer number is no number of ours.
        if (at == end || shift > 63) return fail("is corrupted (packed numbers)");
        const unsigned char byte = *at++;
        const std::uint64_t bits = byte & 0x7F;
        // At shift 63 only one bit still fits in 64.
        if (shift == 63 && bits > 1) return fail("is corrupted (packed numbers)");
        value |= bits << shift;
        if ((byte & 0x80) == 0) break;
      }
    }
    // Each value is range-checked before the narrowing cast below.
    if (value > largest) return fail("is corrupted (number out of range)");
    out[i] = static_cast<T>(value);
  }
  // The numbers must use up the stated byte length exactly; any bytes left over mean the count and
  // the length disagree.
  if (at != end) return fail("is corrupted (packed numbers)");
  at_ += static_cast<std::size_t>(length);
  return skip_pad();
}

bool FileReader::packed(std::vector<std::uint32_t>& out, std::uint64_t largest) {
  // Caps the limit at 2^32-1 so the cast to uint32 never truncates.
  return read_packed(out, std::min<std::uint64_t>(largest, ~std::uint32_t{0}));
}

bool FileReader::packed(std::vector<std::uint64_t>& out, std::uint64_t largest) {
  return read_packed(out, largest);
}

// Reads the bytes field written by text(), then packed lengths, each at most the byte count, and
// turns them into running ends.
bool FileReader::packed_texts(TextStore& out, bool share) {
  std::uint64_t size = 0;
  if (!u64(size)) return false;
  if (size > bytes_.size() - at_) return fail("is truncated");
  const std::string_view chars = bytes_.substr(at_, static_cast<std::size_t>(size));
  at_ += chars.size();
  if (!skip_pad()) return false;
  std::vector<std::uint64_t> ends;
  if (!packed(ends, chars.size())) return false;
  std::uint64_t total = 0;
  for (std::uint64_t& end : ends) {
    // Written as a subtraction so that the running total cannot overflow; the total must land
    // exactly on the byte count.
    if (end > chars.size() - total) return fail("is corrupted (text lengths do not match the text)");
    total += end;
    end = total;
  }
  if (total != chars.size()) return fail("is corrupted (text lengths do not match the text)");
  // With a shared owner the store keeps a view into the file buffer; otherwise the bytes are
  // copied.
  if (share && owner_) {
    out.adopt(owner_, chars, std::move(ends));
  } else {
    out.adopt(std::string(chars), std::move(ends));
  }
  return true;
}

frame::Result<bool> write_index_file(const std::string& path, const std::string& shown,
                                     FileKind kind, const std::string& payload) {
  (void)shown;
  // The process id plus a per-process counter give each call its own temporary name, and O_EXCL
  // refuses a name that already exists.
  static std::atomic<unsigned> counter{0};
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(path);
  // Zero-initialised so bytes 20-23 stay zero; each number is copied in host byte order.
  char header[kHeader] = {};
  std::memcpy(header, kMagic, 8);
  std::memcpy(header + 8, kind_tag(kind), 8);
  const std::uint32_t version = kFormatVersion;
  std::memcpy(header + 16, &version, 4);
  const std::uint64_t length = payload.size();
  std::memcpy(header + 24, &length, 8);
  const std::uint64_t sum = checksum(payload);
  // Retries after EINTR and keeps writing after short writes until all bytes are out.
  const auto write_all = [fd](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  };
  // Header, payload and checksum are written in file order, and fsync runs before rename, so the
  // target is replaced only by flushed data.
  const bool ok = write_all(header, kHeader) && write_all(payload.data(), payload.size()) &&
                  write_all(reinterpret_cast<const char*>(&sum), 8) && ::fsync(fd) == 0;
  // Kept because close and rename can overwrite errno.
  const int saved = errno;
  if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (ok) errno = saved == 0 ? errno : saved;
    const int reason = ok ? errno : saved;
    ::unlink(temporary.c_str());
    errno = reason;
    return os_error(path);
  }
  return true;
}

frame::Result<LoadedIndexFile> read_index_file(const std::string& path, const std::string& shown,
                                               FileKind kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(path);
  // Closes the descriptor on every return path.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(path);
  // Only regular files of at least 8 bytes can hold the magic.
  if (!S_ISREG(info.st_mode) || info.st_size < 8) {
    return bad_file(shown, "is not a vantomir index file");
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // Shared ownership lets the LoadedIndexFile, and later an index's corpus, keep the bytes alive.
  std::shared_ptr<char[]> buffer(new char[size]);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count = ::read(fd, buffer.get() + got, size - got);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_error(path);
    }
    if (count == 0) break;  // shortened since fstat
    got += static_cast<std::size_t>(count);
  }
  // The checks below use the bytes actually read, not the size from fstat.
  size = got;
  const char* bytes = buffer.get();
  if (size < 8 || std::memcmp(bytes, kMagic, 8) != 0) {
    return bad_file(shown, "is not a vantomir index file");
  }
  // The header plus the 8-byte checksum need 40 bytes even with an empty payload.
  if (size < kHeader + 8) return bad_file(shown, "is truncated");
  std::uint32_t version = 0;
  std::memcpy(&version, bytes + 16, 4);
  // Version 0 and anything newer than kFormatVersion are refused; version 1 is still accepted.
  if (version > kFormatVersion || version == 0) {
    return bad_file(shown, "has format version " + std::to_string(version) +
                              "; this version of vantomir reads versions up to " +
                              std::to_string(kFormatVersion) + " (a newer vantomir saved it)");
  }
  // A tag that matches the other known kind gets a message naming both kinds.
  if (std::memcmp(bytes + 8, kind_tag(kind), 8) != 0) {
    const FileKind other = kind == FileKind::bm25 ? FileKind::hybrid : FileKind::bm25;
    if (std::memcmp(bytes + 8, kind_tag(other), 8) == 0) {
      return bad_file(shown, std::string("holds ") + kind_name(other) + ", not " + kind_name(kind));
    }
    return bad_file(shown, "is not a vantomir index file (unknown kind)");
  }
  std::uint64_t length = 0;
  std::memcpy(&length, bytes + 24, 8);
  // The payload must fill the file exactly. For a 100-byte file P must be 60: a stored 70 reports
  // truncation and 50 reports trailing data.
  if (length != size - kHeader - 8) {
    return bad_file(shown, length > size - kHeader - 8 ? "is truncated" : "has trailing data");
  }
  const std::string_view payload(bytes + kHeader, static_cast<std::size_t>(length));
  std::uint64_t stored = 0;
  // The checksum is stored right after the payload.
  std::memcpy(&stored, bytes + kHeader + length, 8);
  if (stored != checksum(payload)) return bad_file(shown, "is corrupted (checksum mismatch)");
  return LoadedIndexFile(std::move(buffer), payload, version);
}

const char* variant_name(Bm25Variant variant) {
  switch (variant) {
    case Bm25Variant::okapi: return "BM25Index";
    case Bm25Variant::l: return "BM25L";
    case Bm25Variant::plus: return "BM25Plus";
    case Bm25Variant::t: return "BM25T";
  }
  // Reached only by values outside the four enumerators.
  return "BM25";
}

// The field order here must match IndexFile::read exactly.
void IndexFile::write(const Bm25Index& index, FileWriter& out) {
  const Bm25Params& p = index.params_;
  out.u64(static_cast<std::uint64_t>(index.variant_));
  out.f64(p.k1);
  out.f64(p.b);
  out.f64(p.delta);
  out.u64(p.normalize ? 1 : 0);
  out.text(p.stem);
  out.text(p.stopwords);
  out.packed_texts(index.corpus_);
  // Only documents whose same_text_ entry differs from their own id are saved, as pairs;
  // same_text_ {2,1,2} gives the single pair (0,2).
  std::vector<std::uint32_t> repeated;
  for (std::size_t d = 0; d < index.same_text_.size(); ++d) {
    if (index.same_text_[d] != d) {
      repeated.push_back(static_cast<std::uint32_t>(d));
      repeated.push_back(index.same_text_[d]);
    }
  }
  out.packed(repeated.data(), repeated.size());
  TextStore terms;
  // Spellings are saved in id order so that adopt_terms interns them back under the same ids.
  for (std::uint32_t t = 0; t < index.vocabulary_.size(); ++t) {
    terms.push_back(index.vocabulary_.term(t));
  }
  out.packed_texts(terms);
  // Per-document term counts rather than running ends, which keeps the packed numbers small.
  std::vector<std::uint64_t> counts(index.num_docs());
  for (std::size_t d = 0; d < counts.size(); ++d) counts[d] = index.tokens(d).size();
  out.packed(counts.data(), counts.size());
  out.packed(index.tokens_.data(), index.tokens_.size());
}

bool IndexFile::adopt_header(FileReader& in, Bm25Index& index, std::uint64_t variant,
                             std::uint64_t normalize) {
  Bm25Params& p = index.params_;
  // There are four variants (0-3), and the normalize flag is 0 or 1.
  if (variant > 3 || normalize > 1) return in.fail("is corrupted (header fields)");
  if (!p.stem.empty() && !is_stem_language(p.stem)) {
    return in.fail("names an unknown stemming language");
  }
  if (!p.stopwords.empty() && !is_stopword_language(p.stopwords)) {
    return in.fail("names an unknown stop-word language");
  }
  index.variant_ = static_cast<Bm25Variant>(variant);
  p.normalize = normalize == 1;
  // The analysis object is built only when a stemming or stop-word language is named.
  if (!p.stem.empty() || !p.stopwords.empty()) {
    index.analysis_ = std::make_shared<const Analysis>(p.stem, p.stopwords);
  }
  return true;
}

bool IndexFile::adopt_terms(FileReader& in, Bm25Index& index, const TextStore& terms) {
  const std::size_t term_count = terms.size();
  // Keeps every term id below kNoTerm.
  if (term_count >= kNoTerm) return in.fail("is corrupted (too many terms)");
  for (std::size_t t = 0; t < term_count; ++t) {
    // Interning a repeated spelling returns the earlier id, which differs from t.
    if (index.vocabulary_.intern(terms[t]) != t) return in.fail("is corrupted (repeated term)");
  }
  index.vocabulary_.shrink_to_fit();
  return true;
}

bool IndexFile::read(FileReader& in, Bm25Index& out) {
  // Version 1 payloads hold derived arrays and take their own path.
  if (in.version() == 1) return read_version_1(in, out);
  // Built locally, so `out` keeps its old value when any check fails.
  Bm25Index index;
  std::uint64_t variant = 0;
  std::uint64_t normalize = 0;
  Bm25Params& p = index.params_;
  if (!in.u64(variant) || !in.f64(p.k1) || !in.f64(p.b) || !in.f64(p.delta) ||
      !in.u64(normalize) || !in.text(p.stem) || !in.text(p.stopwords)) {
    return false;
  }
  if (!adopt_header(in, index, variant, normalize)) return false;

  // Shared, so the corpus texts stay in the loaded file buffer.
  if (!in.packed_texts(index.corpus_, /*share=*/true)) return false;
  const std::size_t n = index.corpus_.size();
  if (n >= kNoTerm) return in.fail("is corrupted (too many documents)");
  std::vector<std::uint32_t> repeated;
  // Every value is a document id, so at most n - 1.
  if (!in.packed(repeated, n == 0 ? 0 : n - 1)) return false;
  if (repeated.size() % 2 != 0) return in.fail("is corrupted (repeated-text map)");
  // An empty pair list leaves same_text_ empty, the same state the writer skips.
  if (!repeated.empty()) {
    index.same_text_.resize(n);
    for (std::size_t d = 0; d < n; ++d) index.same_text_[d] = static_cast<std::uint32_t>(d);
    std::uint64_t next = 0;  // documents in ascending order, each once
    for (std::size_t i = 0; i < repeated.size(); i += 2) {
      const std::uint32_t d = repeated[i];
      // Documents must strictly increase, and a document may not map to itself.
      if (d < next || repeated[i + 1] == d) return in.fail("is corrupted (repeated-text map)");
      index.same_text_[d] = repeated[i + 1];
      next = std::uint64_t{d} + 1;
    }
  }

  TextStore terms;
  if (!in.packed_texts(terms)) return false;
  if (!adopt_terms(in, index, terms)) return false;
  const std::size_t term_count = terms.size();

  // Counts have no upper bound here; overflow is instead guarded while summing them into ends.
  if (!in.packed(index.token_ends_, ~std::uint64_t{0})) return false;
  if (index.token_ends_.size() != n) return in.fail("is corrupted (document terms)");
  std::uint64_t total = 0;
  for (std::uint64_t& end : index.token_ends_) {
    if (end > (~std::uint64_t{0}) - total) return in.fail("is corrupted (document terms)");
    total += end;
    end = total;
  }
  // Term ids must fall below term_count; with no terms, no document may hold any token.
  if (!in.packed(index.tokens_, term_count == 0 ? 0 : term_count - 1)) return false;
  if (index.tokens_.size() != total || (term_count == 0 && total != 0)) {
    return in.fail("is corrupted (document terms)");
  }
  // Every term comes from some document (its IDF and weights need one).
  {
    std::vector<bool> used(term_count, false);
    for (const std::uint32_t t : index.tokens_) used[t] = true;
    for (std::size_t t = 0; t < term_count; ++t) {
      if (!used[t]) return in.fail("is corrupted (a term no document holds)");
    }
  }
  // Rebuilds postings, weights and IDFs from the tokens with the building code.
  index.derive();
  out = std::move(index);
  return true;
}

// Version 1 stores avgdl, the weight-sign flag, IDFs and postings as in memory, so each array is
// cross-checked against the documents' terms.
bool IndexFile::read_version_1(FileReader& in, Bm25Index& out) {
  Bm25Index index;
  std::uint64_t variant = 0;
  std::uint64_t normalize = 0;
  std::uint64_t signed_weights = 0;
  Bm25Params& p = index.params_;
  if (!in.u64(variant) || !in.f64(p.k1) || !in.f64(p.b) || !in.f64(p.delta) ||
      !in.u64(normalize) || !in.text(p.stem) || !in.text(p.stopwords) || !in.f64(index.avgdl_) ||
      !in.u64(signed_weights)) {
    return false;
  }
  if (signed_weights > 1) return in.fail("is corrupted (header fields)");
  if (!adopt_header(in, index, variant, normalize)) return false;
  index.signed_weights_ = signed_weights == 1;

  if (!in.texts(index.corpus_)) return false;
  const std::size_t n = index.corpus_.size();
  if (n >= kNoTerm) return in.fail("is corrupted (too many documents)");
  // same_text_ is either empty or has one entry per document, each below n.
  if (!in.array(index.same_text_)) return false;
  if (!index.same_text_.empty() && index.same_text_.size() != n) {
    return in.fail("is corrupted (repeated-text map)");
  }
  for (const std::uint32_t d : index.same_text_) {
    if (d >= n) return in.fail("is corrupted (repeated-text map)");
  }

  TextStore terms;
  if (!in.texts(terms)) return false;
  if (!adopt_terms(in, index, terms)) return false;
  const std::size_t term_count = terms.size();

  // One IDF and one posting end per term; the ends must not decrease, and the last end gives the
  // posting count.
  if (!in.array(index.idf_) || !in.array(index.posting_ends_)) return false;
  if (index.idf_.size() != term_count || index.posting_ends_.size() != term_count) {
    return in.fail("is corrupted (term tables)");
  }
  std::uint64_t previous = 0;
  for (const std::uint64_t end : index.posting_ends_) {
    if (end < previous) return in.fail("is corrupted (postings out of order)");
    previous = end;
  }
  if (!in.array(index.posting_docs_) || !in.array(index.posting_weights_)) return false;
  if (index.posting_docs_.size() != previous || index.posting_weights_.size() != previous) {
    return in.fail("is corrupted (postings)");
  }
  if (!in.array(index.token_ends_) || !in.array(index.tokens_)) return false;
  // The token ends follow the same rules, and every token must name a known term.
  if (index.token_ends_.size() != n) return in.fail("is corrupted (document terms)");
  previous = 0;
  for (const std::uint64_t end : index.token_ends_) {
    if (end < previous) return in.fail("is corrupted (document terms out of order)");
    previous = end;
  }
  if (previous != index.tokens_.size()) return in.fail("is corrupted (document terms)");
  for (const std::uint32_t t : index.tokens_) {
    if (t >= term_count) return in.fail("is corrupted (unknown term id)");
  }

  // The postings must be exactly those of the documents' terms: queries
  // rely on each document's terms having a posting there.
  const auto doc_terms = [&index](std::size_t d) { return index.tokens(d); };
  // Each term's posting list must be exactly as long as the number of documents holding that term.
  const std::vector<std::uint32_t> df = document_frequencies(n, term_count, doc_terms);
  for (std::size_t t = 0; t < term_count; ++t) {
    if (index.posting_ends_[t] - index.postings_begin(static_cast<std::uint32_t>(t)) != df[t]) {
      return in.fail("is corrupted (postings do not match the documents)");
    }
  }
  {
    // The document ids are rebuilt from the tokens and compared with the stored ones; the rebuilt
    // frequencies are not compared with the stored weights.
    std::vector<std::uint32_t> docs(index.posting_docs_.size());
    std::vector<double> frequencies(index.posting_docs_.size());
    fill_postings(n, index.posting_ends_, doc_terms, docs.data(), frequencies.data());
    if (docs != index.posting_docs_) return in.fail("is corrupted (postings do not match the documents)");
  }
  out = std::move(index);
  return true;
}

}  // namespace vantomir::search
