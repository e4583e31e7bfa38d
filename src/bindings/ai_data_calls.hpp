// init and save as both extension modules expose them: the path checks, the
// warning for a file that does not load, and the Python errors of a failed
// save. Each module links its own copy of the engine, so each call reaches
// the keys and the table of the module it is compiled into.
#pragma once

#include <pybind11/pybind11.h>

#include <cerrno>
#include <string>

#include "persistence/ai_file.hpp"

namespace kestomi::bindings {

// The operating system would silently stop a name at its first NUL.
inline void check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw pybind11::value_error("embedded null byte");
}

inline pybind11::object path_object(const std::string& path) {
  return pybind11::reinterpret_steal<pybind11::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// The warning of a file that exists and did not load; fresh keys and an
// empty table are already in place, whatever the warnings filter makes of it.
inline void warn_load_failure(const std::string& path, const LoadFailure& failure) {
  if (failure.file_missing) return;
  const pybind11::object name = path_object(path);
  if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                       "could not load AI data from %R: %s; starting with fresh keys and an "
                       "empty table",
                       name.ptr(), failure.reason.c_str()) != 0) {
    throw pybind11::error_already_set();
  }
}

[[noreturn]] inline void raise_save_failure(const std::string& path, const SaveFailure& failure) {
  if (failure.kind == SaveFailure::Kind::too_many_entries) {
    PyErr_SetString(PyExc_OverflowError,
                    "the table holds more than 4294967295 entries, more than the AI data file "
                    "can count; nothing was written");
    throw pybind11::error_already_set();
  }
  const pybind11::object name = path_object(path);
  if (failure.kind == SaveFailure::Kind::not_regular) {
    // OSError picks the subclass of the number, IsADirectoryError for one.
    const pybind11::object error =
        pybind11::reinterpret_steal<pybind11::object>(PyObject_CallFunction(
            PyExc_OSError, "isO", failure.error_number,
            (std::string("is ") + failure.what + ", not a regular file; it is left as it is")
                .c_str(),
            name.ptr()));
    if (!error) throw pybind11::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw pybind11::error_already_set();
  }
  errno = failure.error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  throw pybind11::error_already_set();
}

// init and save with the interpreter lock held throughout.
inline void init(const std::string& path) {
  check_path(path);
  LoadFailure failure;
  if (!init_ai_data(path, &failure)) warn_load_failure(path, failure);
}

inline void save(const std::string& path) {
  check_path(path);
  SaveFailure failure;
  if (!save_bin(path, &failure)) raise_save_failure(path, failure);
}

}  // namespace kestomi::bindings
