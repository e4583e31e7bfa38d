/*
 * Carries Python calls to the engine's evaluation code and hands back plain numbers, arrays or a
 * dict. The loaded weights are state shared by the learned values: load_evaluation puts them in
 * place, and evaluate and the learned mode of evaluate_many refuse to run before that, while
 * feature indices, seed values and the layout do not ask for them. Work on files and arrays runs
 * with the interpreter lock released, so what it needs from Python objects is taken beforehand and
 * a load failure is raised afterwards.
 */
#include "_kestomi_rules/evaluation.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "_kestomi_rules/arguments.hpp"
#include "bindings/ai_data_calls.hpp"
#include "engine/board.hpp"
#include "engine/pattern_layout.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/targets.hpp"

namespace py = pybind11;

namespace kestomi::rules_module {

namespace {

namespace layout = pattern_layout;

using Masks = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// An `unreadable` fault becomes an OSError built from its system error number, with the path as
// its filename; any other fault becomes a ValueError with the loader's own message. The caller
// must hold the interpreter lock, since Python objects are made here.
[[noreturn]] void raise_load_fault(const std::string& path, const WeightsLoad& load) {
  if (load.fault == WeightsFault::unreadable) {
    // OSError picks the subclass of the number: FileNotFoundError for one.
    const py::object name = bindings::path_object(path);
    const std::string what = std::strerror(load.error_number);
    const py::object error = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "isO", load.error_number,
                              ("cannot read the evaluation weights: " + what).c_str(), name.ptr()));
    // A null object means that building the error failed itself; that exception is already pending
    // and is the one thrown.
    if (!error) throw py::error_already_set();
    // Raised under the object's own type, because PyExc_OSError would name the base class where a
    // subclass was made.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  throw py::value_error(load.message);
}

// The load runs without the interpreter lock and so leaves its outcome in `load`; the exception is
// raised after the block, when the lock is held again.
void load_evaluation(const std::string& path) {
  bindings::check_path(path);
  WeightsLoad load;
  {
    const py::gil_scoped_release released;
    load = load_learned_weights(path);
  }
  if (load.fault != WeightsFault::none) raise_load_fault(path, load);
}

void require_weights() {
  if (!learned_weights_loaded()) {
    throw std::runtime_error(
        "the learned evaluation has no weights loaded: call load_evaluation(path) first (the "
        "package loads its own with kestomi.evaluation.load())");
  }
}

// The evaluation code takes the side to move first and scores for that side, so white's result is
// negated to speak for black: a score of 300 for white to move gives v = -300. The position is
// checked before the weights, so a bad one raises ValueError even when nothing is loaded.
double evaluate(Black black, White white, Player player) {
  check_position(black, white, player);
  require_weights();
  const EvaluationCode& code = current_target().evaluation();
  const std::int32_t v = player == BLACK ? code.learned(black, white) : -code.learned(white, black);
  return static_cast<double>(v) / layout::EVAL_SCALE;
}

// Returns a pointer into `own`, not a copy, so it holds only while the caller keeps that array.
// Plain indexing works because Masks forces C order, which makes a one-dimensional array
// contiguous. Two empty arrays pass, with n = 0.
std::pair<const std::uint64_t*, std::size_t> masks_of(const Masks& own, const Masks& opp) {
  if (own.ndim() != 1 || opp.ndim() != 1 || own.shape(0) != opp.shape(0)) {
    throw py::value_error("own and opp must be one-dimensional arrays of one length, got shapes " +
                          std::to_string(own.ndim()) + "-d of " + std::to_string(own.size()) +
                          " and " + std::to_string(opp.ndim()) + "-d of " +
                          std::to_string(opp.size()));
  }
  const auto n = static_cast<std::size_t>(own.shape(0));
  for (std::size_t i = 0; i < n; ++i) {
    // The first bad pair ends the check: own {1, 6} with opp {2, 4} is refused at position 1,
    // since 6 & 4 is not 0.
    if ((own.data()[i] & opp.data()[i]) != 0) {
      throw py::value_error("own and opp share squares at position " + std::to_string(i));
    }
  }
  return {own.data(), n};
}

py::array_t<std::uint32_t> evaluation_features(const Masks& own, const Masks& opp) {
  const auto [own_data, n] = masks_of(own, opp);
  py::array_t<std::uint32_t> out(
      {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(layout::FEATURE_COUNT)});
  std::uint32_t* into = out.mutable_data();
  const std::uint64_t* opp_data = opp.data();
  {
    // The array is made and the pointers are taken before this line, as both steps touch Python
    // objects; inside the block the engine sees raw memory only, kept alive by `own`, `opp` and
    // `out`.
    const py::gil_scoped_release released;
    current_target().evaluation().features(own_data, opp_data, n, into);
  }
  return out;
}

py::array_t<double> evaluate_many(const Masks& own, const Masks& opp,
                                  const std::string& evaluation) {
  // Other names must be refused here, because below whatever is not "seed" is treated as learned.
  if (evaluation != "learned" && evaluation != "seed") {
    throw py::value_error("evaluation must be 'learned' or 'seed', got '" + evaluation + "'");
  }
  const bool seed = evaluation == "seed";
  if (!seed) require_weights();
  const auto [own_data, n] = masks_of(own, opp);
  py::array_t<double> out(static_cast<py::ssize_t>(n));
  double* into = out.mutable_data();
  const std::uint64_t* opp_data = opp.data();
  {
    const py::gil_scoped_release released;
    current_target().evaluation().values(own_data, opp_data, n, seed, into);
  }
  return out;
}

py::dict evaluation_layout() {
  py::dict d;
  d["version"] = WEIGHTS_VERSION;
  // The length is given so that a zero byte would not end the string early.
  d["magic"] = py::bytes(WEIGHTS_MAGIC, sizeof WEIGHTS_MAGIC);
  d["scale"] = layout::EVAL_SCALE;
  d["fingerprint"] = layout_fingerprint();
  d["bucket_count"] = layout::BUCKET_COUNT;
  d["bucket_of_empties"] =
      std::vector<int>(layout::BUCKET_OF_EMPTIES.begin(), layout::BUCKET_OF_EMPTIES.end());
  py::list patterns;
  for (const auto& p : layout::PATTERNS) {
    patterns.append(py::make_tuple(
        std::string(p.name), std::vector<int>(p.squares.begin(), p.squares.begin() + p.size)));
  }
  d["patterns"] = patterns;
  py::list instances;
  for (const auto& in : layout::INSTANCES) {
    const int size = layout::PATTERNS[in.pattern].size;
    // Inverts the instance's table, which gives a digit for each square of the mask in ascending
    // order, into the square for each digit. Squares 3, 10, 17 with digits 2, 0, 1 become {10, 17,
    // 3}. The mask must hold exactly `size` squares, or entries would be left at 0 or written out
    // of range.
    std::vector<int> by_digit(size);
    int j = 0;
    for (int s = 0; s < 64; ++s) {
      if ((in.mask >> s) & 1) by_digit[in.digit[j++]] = s;
    }
    instances.append(py::make_tuple(in.pattern, by_digit));
  }
  d["instances"] = instances;
  py::list counts;
  for (const auto& c : layout::COUNT_FEATURES) {
    counts.append(py::make_tuple(std::string(c.name), c.size));
  }
  d["counts"] = counts;
  d["block_size"] = layout::BLOCK_SIZE;
  return d;
}

}  // namespace

void add_evaluation(py::module_& m) {
  m.def("load_evaluation", &load_evaluation, py::arg("path"), py::pos_only(),
        "Load the learned evaluation's weights from a weights file");
  m.def("evaluation_loaded", &learned_weights_loaded,
        "Whether the learned evaluation has weights loaded");
  m.def("evaluate", &evaluate, py::arg("black"), py::arg("white"), py::arg("player"),
        py::pos_only(), "The learned evaluation of a position: discs from black's side (estimate)");
  m.def("evaluation_features", &evaluation_features, py::arg("own"), py::arg("opp"), py::pos_only(),
        "Each position's feature indices, as the training reads them");
  m.def("evaluate_many", &evaluate_many, py::arg("own"), py::arg("opp"), py::pos_only(),
        py::arg("evaluation") = "learned",
        "Each position's static value in discs for the side to move (`own`)");
  m.def("evaluation_layout", &evaluation_layout,
        "The learned evaluation's shape: patterns, instances, counts, buckets, file header");
}

}  // namespace kestomi::rules_module
