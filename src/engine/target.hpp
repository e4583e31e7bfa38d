// The instruction-set target of the hot code (move rule, evaluation,
// search). CMakeLists.txt compiles evaluate.cpp and search.cpp once for the
// baseline and, on x86-64 with g++, once more for x86-64-v3 and x86-64-v4;
// targets.cpp picks the best copy that the processor runs.
//
// Each copy lives in its own inline namespace, KESTOMI_TARGET, so that the
// copies' inline functions never share a symbol. A file compiled for a wider
// target includes everything the copies share (the standard library, the
// table, board.hpp) first, then says KESTOMI_TARGET_CODE: the functions
// defined after it are compiled for the target, those defined before stay
// at the baseline and may still be inlined into them.
#pragma once

// The feature lists are those of the two levels (less the features that
// no code here can use); _Pragma takes a single string, so no line breaks.
// clang-format off
#if defined(KESTOMI_TARGET_X86_64_V4)
#define KESTOMI_TARGET x86_64_v4
#define KESTOMI_TARGET_CODE _Pragma("GCC target(\"avx2,bmi,bmi2,lzcnt,popcnt,fma,f16c,movbe,avx512f,avx512bw,avx512cd,avx512dq,avx512vl\")")
#elif defined(KESTOMI_TARGET_X86_64_V3)
#define KESTOMI_TARGET x86_64_v3
#define KESTOMI_TARGET_CODE _Pragma("GCC target(\"avx2,bmi,bmi2,lzcnt,popcnt,fma,f16c,movbe\")")
#else
#define KESTOMI_TARGET baseline
#define KESTOMI_TARGET_CODE
#endif
// clang-format on
