// The move rule: legal_moves(own, opp), both_moves(black, white) and
// flips(own, opp, s), in the form for the instruction set this copy of the
// hot code is compiled for (target.hpp). Each form is in a file of its own;
// this is the one place that picks among them. All forms give the same
// answers; tests/test_targets.py holds every copy the processor runs to
// that.
#pragma once

#include "engine/bitboard.hpp"

#if defined(__AVX512F__) && defined(__AVX512CD__) && defined(__AVX512VL__)
#include "engine/moves_avx512.hpp"
#elif defined(__AVX2__)
#include "engine/moves_avx2.hpp"
#else
#include "engine/moves_scalar.hpp"
#endif
