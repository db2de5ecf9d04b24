// The old file that fuzz_delta_entry applies patches to, and that make_seeds makes the
// seeds' patches from: a few KiB of text and bytes, the same in both.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> FuzzPatchSource() {
  std::vector<uint8_t> source(6000);
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = i < 3000 ? uint8_t("scene 12: the bgm fades.\r\n"[i % 26]) : uint8_t((i * 2654435761u) >> 11);
  }
  return source;
}
