#include "frame/twin.hpp"

#include <deque>
#include <string>

#include "frame/convert.hpp"
#include "frame/error.hpp"
#include "frame/fixed_string.hpp"
#include "frame/function.hpp"
#include "frame/ref.hpp"

namespace vantomir::frame {
namespace {

// A twin's method record must outlive the twin; twins are made once, when
// the package is imported, so their records simply live as long as the
// process. A deque keeps every record where it was put.
struct TwinRecord {
  std::string name;
  std::string doc;
  PyMethodDef def{};
};

std::deque<TwinRecord>& records() {
  static std::deque<TwinRecord> all;
  return all;
}

Result<Ref> documented_twin(Object function, Text name, Text doc, Object module) {
  // Only the extension's own module functions: their entries ignore the
  // object they are bound to, so binding the twin to another module is safe.
  if (!PyCFunction_Check(function.ptr) || !PyModule_Check(PyCFunction_GET_SELF(function.ptr))) {
    return Error::type("argument 'function': expected a module function of the extension");
  }
  if (!PyModule_Check(module.ptr)) return Error::type("argument 'module': expected a module");
  Ref module_name = Ref::steal(PyModule_GetNameObject(module.ptr));
  if (!module_name) return Error::pending();
  TwinRecord& record = records().emplace_back();
  record.name = std::string(name.utf8);
  record.doc = std::string(doc.utf8);
  record.def.ml_name = record.name.c_str();
  record.def.ml_meth = PyCFunction_GET_FUNCTION(function.ptr);
  record.def.ml_flags = PyCFunction_GET_FLAGS(function.ptr);
  record.def.ml_doc = record.doc.c_str();
  Ref twin = Ref::steal(PyCFunction_NewEx(&record.def, module.ptr, module_name.get()));
  if (!twin) return Error::pending();
  return twin;
}

}  // namespace

PyMethodDef* documented_twin_function() {
  return function_def<FixedString("_documented_twin(function, name, doc, module)"),
                      &documented_twin,
                      FixedString("The extension function `function` under `name` and the "
                                  "docstring `doc` (a text signature first), bound to "
                                  "`module`; it runs the same entry.")>();
}

}  // namespace vantomir::frame
