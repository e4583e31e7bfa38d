/*
 * Merges AI data files for Python and turns each kind of failure into an exception. merge_files
 * checks its arguments, then runs the merge with the interpreter lock released and gives it a
 * callback that takes the lock back for signal handlers and before_replace. A failed merge returns
 * no count and fills a failure record, which raise_failure reads once the lock is held again.
 * add_merge has to put the two error types on the module first, since raise_as looks them up there
 * by name.
 */
#include "_kestomi_rules/merge.hpp"

#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/ai_data_calls.hpp"
#include "persistence/file_merge.hpp"

namespace py = pybind11;

namespace kestomi::rules_module {

namespace {

// A merge names each file by its position among the sources in 16 bits.
constexpr std::size_t MAX_SOURCES = 0xFFFF;

// Calling OSError with a number, words and a filename lets Python choose the subclass, so ENOENT
// gives FileNotFoundError; the error is then raised under the type of the object made.
[[noreturn]] void raise_os_error(int error_number, const std::string& words,
                                 const std::string& path) {
  const py::object name = bindings::path_object(path);
  const py::object error = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_OSError, "isO", error_number, words.c_str(), name.ptr()));
  // Null means the constructor failed, with its own exception pending.
  if (!error) throw py::error_already_set();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Raises the module's error of the name `kind`.
[[noreturn]] void raise_as(const char* kind, const std::string& message) {
  // Looked up at each raise, so no reference to the type has to be kept in C++.
  const py::object error = py::module_::import("_kestomi_rules").attr(kind);
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

// Needs the interpreter lock and, for `stopped`, an exception already pending. The source index is
// used before the kind is looked at, so it must be in range even for failures that concern `out`
// or no file at all.
[[noreturn]] void raise_failure(const std::vector<std::string>& sources, const std::string& out,
                                const MergeFailure& failure) {
  const std::string& path = sources[failure.source];
  switch (failure.kind) {
    case MergeFailure::Kind::unreadable:
      // A number of 0 means that no system call failed: the path was refused for what it is, and
      // EINVAL, which has no subclass of its own, makes a plain OSError of it.
      if (failure.load.error_number != 0) {
        raise_os_error(failure.load.error_number, std::strerror(failure.load.error_number), path);
      }
      raise_os_error(EINVAL,
                     std::string("is ") +
                         (failure.load.foreign ? failure.load.foreign : "no file") +
                         ", not a regular file; it is left as it is",
                     path);
    case MergeFailure::Kind::not_whole:
      raise_as("NotWhole", path + ": not a whole AI data file: " + failure.load.reason);
    // The first source is the reference for the keys, so the message names it beside the file that
    // differs.
    case MergeFailure::Kind::keys_differ:
      raise_as("KeysDiffer", path + ": its position keys differ from those of " + sources[0] +
                                 ", so its entries mean other positions and cannot be merged");
    case MergeFailure::Kind::changed:
      raise_as("NotWhole", path + ": changed while it was being merged");
    case MergeFailure::Kind::too_many_entries:
      throw py::value_error("merge_files: the merge holds " + std::to_string(failure.entries) +
                            " entries, more than the 4294967295 an AI data file can count");
    case MergeFailure::Kind::stopped:
      throw py::error_already_set();  // the signal handler's exception, still pending
    case MergeFailure::Kind::unwritable:
      bindings::raise_save_failure(out, failure.save);
  }
  // Reached only by a value outside the cases above, since each of them throws; without it the
  // function could return, which [[noreturn]] forbids.
  throw std::logic_error("merge_files: a failure of no known kind");
}

std::uint64_t merge_files(const std::vector<std::string>& sources, const std::string& out,
                          std::optional<std::uint64_t> max_file_size, std::uint64_t unbounded_slack,
                          const py::object& before_replace) {
  if (sources.empty() || sources.size() > MAX_SOURCES) {
    throw py::value_error("merge_files: give 1 to " + std::to_string(MAX_SOURCES) +
                          " source files, got " + std::to_string(sources.size()));
  }
  // A bound equal to the header's size is accepted, though it leaves no room for entries; None
  // skips the check.
  if (max_file_size && *max_file_size < FILE_HEADER_SIZE) {
    throw py::value_error("merge_files: max_file_size must be at least " +
                          std::to_string(FILE_HEADER_SIZE) + " bytes (the file's header), got " +
                          std::to_string(*max_file_size));
  }
  // The paths are all checked before the merge starts, while the lock needed to raise is still
  // held.
  for (const std::string& path : sources) bindings::check_path(path);
  bindings::check_path(out);
  // Signals are looked at now and then, so that Ctrl-C ends a long merge
  // with the file as it was; the merge itself runs without the interpreter.
  // An error of a signal's handler or of `before_replace` stays pending.
  const auto stop = [&before_replace](bool whole) {
    // The merge calls this from the block below, where the lock is released, so it must be taken
    // before Python is touched. It is declared first and so is let go last, after `called` has
    // dropped its reference.
    const py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) return true;
    if (whole && !before_replace.is_none()) {
      const py::object called =
          py::reinterpret_steal<py::object>(PyObject_CallNoArgs(before_replace.ptr()));
      // Null means before_replace raised; returning true stops the merge before `out` is replaced.
      // Whatever the call returns otherwise is ignored, so returning False does not stop it.
      if (!called) return true;
    }
    return false;
  };
  MergeFailure failure;
  std::optional<std::uint64_t> written;
  {
    const py::gil_scoped_release released;
    written = merge_data_files(sources, out, {max_file_size, unbounded_slack}, stop, failure);
  }
  // Tests whether a count is there, not its value: a merge that wrote 0 entries is a success.
  if (!written) raise_failure(sources, out, failure);
  return *written;
}

}  // namespace

// Both errors derive from ValueError, so callers that catch ValueError catch them too. The names
// in the loop must match those given to raise_as, or a failed merge would end in an
// AttributeError.
void add_merge(py::module_& m) {
  const py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  for (const char* name : {"KeysDiffer", "NotWhole"}) {
    // Python requires the dotted form here and takes the part before the last dot as the type's
    // module.
    PyObject* kind = PyErr_NewException((std::string("_kestomi_rules.") + name).c_str(),
                                        value_error.ptr(), nullptr);
    if (!kind) throw py::error_already_set();
    m.add_object(name, py::reinterpret_steal<py::object>(kind));
  }
  m.attr("KeysDiffer").attr("__doc__") = "A file's position keys are not those of the first file.";
  m.attr("NotWhole").attr("__doc__") =
      "A file does not load whole; the message names it and says why.";
  m.def("merge_files", &merge_files, py::arg("sources"), py::arg("out"), py::arg("max_file_size"),
        py::arg("unbounded_slack"), py::pos_only(), py::arg("before_replace") = py::none(),
        "Merge AI data files into `out`: per key the deepest entry, within "
        "`max_file_size` bytes (None: no bound); `before_replace()` is called once "
        "the new file is written, before it replaces `out`. Returns the entries written");
}

}  // namespace kestomi::rules_module
