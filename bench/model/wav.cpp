/*
 * Writes two equal-length channels as a 32-bit float WAV file: a 44-byte RIFF header with a format
 * chunk of type 3, followed by interleaved left/right frames. `put32` and `put16` emit header
 * fields little-endian byte by byte, while the samples are written in memory order. Errors are
 * detected once at the end through `fflush` and `ferror`, and the `unique_ptr` closes the file.
 */
#include "bench/model/wav.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace sigbench {

namespace {

void put32(std::FILE *f, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

void put16(std::FILE *f, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

bool writeStereoWav(const std::string &path, const std::vector<float> &left,
                    const std::vector<float> &right, int rate) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f || left.size() != right.size()) return false;
  const std::uint32_t bytes = static_cast<std::uint32_t>(left.size() * 2 * sizeof(float));
  std::fwrite("RIFF", 1, 4, f.get());
  // The 36 covers "WAVE" (4 bytes), the format chunk with its header (8 + 16) and the data chunk
  // header (8).
  put32(f.get(), 36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f.get());
  put32(f.get(), 16);
  put16(f.get(), 3);  // IEEE float
  put16(f.get(), 2);
  put32(f.get(), static_cast<std::uint32_t>(rate));
  // The byte rate is rate × 2 channels × 4 bytes, for example 48000 → 384000. The next field is
  // one frame, 8 bytes.
  put32(f.get(), static_cast<std::uint32_t>(rate) * 2 * sizeof(float));
  put16(f.get(), 2 * sizeof(float));
  put16(f.get(), 32);
  std::fwrite("data", 1, 4, f.get());
  put32(f.get(), bytes);
  for (std::size_t k = 0; k < left.size(); ++k) {
    const float frame[2] = {left[k], right[k]};  // little-endian machines only, as this bench runs
    std::fwrite(frame, sizeof(float), 2, f.get());
  }
  return std::fflush(f.get()) == 0 && std::ferror(f.get()) == 0;
}

}  // namespace sigbench
