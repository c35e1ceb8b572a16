// The Soundex functions.  They take `str` only: no processor, no cutoff, no
// sequence conversion.
#include <cstdint>
#include <cstring>

#include "algorithms/soundex.hpp"
#include "frame/convert.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "frame/ref.hpp"
#include "phonetic/phonetic.hpp"

namespace vantomir::phonetic {
namespace {

using algorithms::soundex_agreement;
using algorithms::soundex_encode;
using frame::Error;
using frame::FixedString;
using frame::Ref;
using frame::Result;
using frame::Text;

Result<Ref> encode(Text s) {
  const algorithms::SoundexCode code = soundex_encode(s.utf8);
  // A str with maximum character 127 stores one byte per character, so the code's bytes are copied
  // straight into its data; a failed allocation returns the pending Python error.
  Ref text = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(code.size()), 127));
  if (!text) return Error::pending();
  std::memcpy(PyUnicode_DATA(text.get()), code.data(), code.size());
  return text;
}

// Both texts are encoded from their UTF-8 form and the two codes compared; the four scorers below
// all derive from this one count.
std::uint64_t agreement(Text s1, Text s2) {
  return soundex_agreement(soundex_encode(s1.utf8), soundex_encode(s2.utf8));
}

// Distance is the agreement subtracted from 4: an agreement of 3 gives a distance of 1.
Result<std::uint64_t> distance(Text s1, Text s2) { return 4 - agreement(s1, s2); }
Result<std::uint64_t> similarity(Text s1, Text s2) { return agreement(s1, s2); }
Result<double> normalized_similarity(Text s1, Text s2) {
  return static_cast<double>(agreement(s1, s2)) * 0.25;
}
Result<double> normalized_distance(Text s1, Text s2) {
  return 1.0 - static_cast<double>(agreement(s1, s2)) * 0.25;
}

}  // namespace

frame::Status register_phonetic(PyObject* module) {
  PyMethodDef* const defs[] = {
      frame::function_def<FixedString("soundex_encode(s)"), &encode>(),
      frame::function_def<FixedString("soundex_distance(s1, s2)"), &distance>(),
      frame::function_def<FixedString("soundex_similarity(s1, s2)"), &similarity>(),
      frame::function_def<FixedString("soundex_normalized_similarity(s1, s2)"),
                          &normalized_similarity>(),
      frame::function_def<FixedString("soundex_normalized_distance(s1, s2)"),
                          &normalized_distance>(),
  };
  // Functions are added in the order listed; the first failure returns its status at once, and the
  // later ones are not added.
  for (PyMethodDef* def : defs) {
    if (frame::Status status = frame::add_function(module, def); !status) return status;
  }
  return frame::Ok{};
}

}  // namespace vantomir::phonetic
