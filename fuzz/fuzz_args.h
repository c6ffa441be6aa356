// How the command-line fuzz targets turn their input bytes into arguments:
// split at NUL bytes, which no real argument can contain, so every other
// byte (empty arguments too) can reach the parser.
#ifndef JOTLINE_FUZZ_FUZZ_ARGS_H_
#define JOTLINE_FUZZ_FUZZ_ARGS_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> SplitAtNul(std::string_view bytes) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= bytes.size()) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

#endif  // JOTLINE_FUZZ_FUZZ_ARGS_H_
