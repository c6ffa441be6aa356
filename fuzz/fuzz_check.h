// The one assertion the fuzz targets use: report the broken invariant and
// abort, so that libFuzzer keeps the input that broke it.
#ifndef JOTLINE_FUZZ_FUZZ_CHECK_H_
#define JOTLINE_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

#endif  // JOTLINE_FUZZ_FUZZ_CHECK_H_
