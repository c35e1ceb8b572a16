// default_process: keep letters and digits, turn everything else into
// spaces, lowercase, trim.
#pragma once

#include <Python.h>

namespace vantomir::utils {

PyMethodDef* default_process_function();

}  // namespace vantomir::utils
