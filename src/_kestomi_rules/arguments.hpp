// The arguments of _kestomi_rules' functions, checked alike in every one:
// ints that are not bools (Python counts True as 1, but True is no mask,
// side or count), and a position whose masks share no square and whose side
// to move is black or white.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestomi::rules_module {

// An argument's name, known when compiling, for the message that refuses it.
template <std::size_t N>
struct ArgumentName {
  char text[N];
  consteval ArgumentName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// An int argument that refuses a bool with a TypeError naming it; otherwise
// converted as a plain T is.
template <typename T, ArgumentName name>
struct IntArgument {
  T value;
  constexpr operator T() const { return value; }
};

using Black = IntArgument<std::uint64_t, "black">;
using White = IntArgument<std::uint64_t, "white">;
using Player = IntArgument<std::int32_t, "player">;

// Raises ValueError when the masks share squares, naming them.
inline void check_position(std::uint64_t black, std::uint64_t white) {
  const std::uint64_t shared = black & white;
  if (shared == 0) return;
  std::string squares;
  for (std::uint64_t rest = shared; rest != 0; rest &= rest - 1) {
    const int s = std::countr_zero(rest);
    squares += squares.empty() ? "" : " ";
    squares += static_cast<char>('a' + s % 8);
    squares += static_cast<char>('1' + s / 8);
  }
  char mask[24];
  std::snprintf(mask, sizeof mask, "0x%llx", static_cast<unsigned long long>(shared));
  throw pybind11::value_error("black and white share squares (mask " + std::string(mask) + ": " +
                              squares + "); a square holds one disc at most");
}

// Raises ValueError as above, or when `player` is neither 1 (black) nor 2
// (white).
inline void check_position(std::uint64_t black, std::uint64_t white, std::int32_t player) {
  check_position(black, white);
  if (player != 1 && player != 2) {
    throw pybind11::value_error("player must be 1 (black) or 2 (white), got " +
                                std::to_string(player));
  }
}

}  // namespace kestomi::rules_module

namespace pybind11::detail {

template <typename T, kestomi::rules_module::ArgumentName argument_name>
struct type_caster<kestomi::rules_module::IntArgument<T, argument_name>> {
  using Argument = kestomi::rules_module::IntArgument<T, argument_name>;
  PYBIND11_TYPE_CASTER(Argument, const_name("int"));

  bool load(handle source, bool convert) {
    if (PyBool_Check(source.ptr())) {
      throw type_error(std::string(argument_name.text) + " must be an int, not a bool (" +
                       (source.ptr() == Py_True ? "True" : "False") + ")");
    }
    make_caster<T> plain;
    if (!plain.load(source, convert)) return false;
    value.value = cast_op<T>(plain);
    return true;
  }

  static handle cast(const Argument& argument, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(argument.value, policy, parent);
  }
};

}  // namespace pybind11::detail
