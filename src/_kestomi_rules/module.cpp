// The Python module _kestomi_rules: the search by the game's rules (passes,
// the end of the game counted with the empty squares to the winner), with a
// table of its own that learns across calls and is kept in the AI data
// file. This file registers the module, holds its lock and converts the
// arguments of its own functions; other groups of functions register from
// their own files.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "_kestomi_rules/board.hpp"
#include "_kestomi_rules/module_lock.hpp"
#include "bindings/ai_data_calls.hpp"
#include "persistence/ai_file.hpp"

namespace py = pybind11;
using namespace kestomi;

namespace kestomi::rules_module {

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace kestomi::rules_module

namespace {

using rules_module::TableLock;

// The file is read and written with the interpreter lock released, so that
// other threads run meanwhile; the module's lock keeps searches away from
// the table while it changes. `report` raises or warns for a failure.
template <typename Failure, typename Work, typename Report>
void with_file(const std::string& path, Work work, Report report) {
  bindings::check_path(path);
  Failure failure;
  bool done = false;
  {
    const TableLock lock;
    done = work(path, &failure);
  }
  if (!done) report(path, failure);
}

void init(const std::string& path) {
  with_file<LoadFailure>(path, init_ai_data, bindings::warn_load_failure);
}

void save(const std::string& path) {
  with_file<SaveFailure>(path, save_bin, bindings::raise_save_failure);
}

}  // namespace

PYBIND11_MODULE(_kestomi_rules, m, py::multiple_interpreters::not_supported()) {
  m.def("init", &init, py::arg("path"), py::pos_only(),
        "Load AI data from file (or generate fresh if missing)");
  m.def("save", &save, py::arg("path"), py::pos_only(), "Save AI data to file");
  rules_module::add_board(m);
}
