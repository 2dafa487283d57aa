#pragma once

#include <cstdio>
#include <cstdlib>

/** A property the fuzz targets hold after every input: a failure names the
    property and stops the run as a finding (libFuzzer keeps the input). */
#define FUZZ_CHECK(condition)                                                              \
 do                                                                                        \
 {                                                                                         \
  if (! (condition))                                                                       \
  {                                                                                        \
   std::fprintf (stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
   std::abort();                                                                           \
  }                                                                                        \
 } while (false)
