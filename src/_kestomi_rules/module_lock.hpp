// The lock of _kestomi_rules: everything that touches the module's keys and
// table (loading, saving, every search) holds it, with the interpreter lock
// released while it waits and works.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

namespace kestomi::rules_module {

std::mutex& table_mutex();

// Releases the interpreter lock, then takes the module's lock; gives both
// back in the opposite order. Construct it with the interpreter lock held.
class TableLock {
 public:
  TableLock() : lock_(table_mutex()) {}
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  // Declared first, so that it is released first and destroyed last.
  pybind11::gil_scoped_release released_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace kestomi::rules_module
