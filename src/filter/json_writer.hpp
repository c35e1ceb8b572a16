// JSON text of stored records, for pickling: reading the text back gives the
// same record (numbers keep their kind, doubles their exact value).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/encoded_value.hpp"
#include "filter/record_store.hpp"

namespace vantomir::filter {

class JsonWriter {
 public:
  explicit JsonWriter(const KeyTable& keys);
  // Appends the JSON text of `value` to `out`.
  void write(ValueView value, std::string& out) const;

 private:
  std::vector<std::string_view> names_;  // key text by id
};

}  // namespace vantomir::filter
