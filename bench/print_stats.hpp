// The search's work counts as the profiling programs print them.
#pragma once

#include <cstdio>

#include "engine/search.hpp"

inline void print_search_stats() {
  const kestomi::SearchStats& stats = kestomi::g_search_stats;  // zero unless counted
  std::printf("nodes %llu, evaluations %llu, probes %llu, stores %llu\n",
              static_cast<unsigned long long>(stats.nodes),
              static_cast<unsigned long long>(stats.evaluations),
              static_cast<unsigned long long>(stats.probes),
              static_cast<unsigned long long>(stats.stores));
}
