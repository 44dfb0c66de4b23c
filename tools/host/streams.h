#pragma once
// Byte streams for saving and loading plug-in state. By default they move
// whatever is asked; a list of chunk sizes makes them move less per call, the
// way hosts that stream from disk or network do, and `failAt` makes them fail.

#include <clap/stream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clh {

// Reads from `text`, handing out at most the next of `chunks` bytes per read
// (cycling); a read past `failAt` bytes answers -1.
struct ChunkReader {
  explicit ChunkReader(std::string text, std::vector<uint32_t> chunks = {});
  clap_istream_t stream{};
  std::string text;
  std::vector<uint32_t> chunks;
  size_t pos = 0;
  size_t next = 0;
  size_t failAt = SIZE_MAX;
};

// Appends to `text`, accepting at most the next of `chunks` bytes per write
// (cycling); after `failAt` bytes every write answers 0.
struct ChunkWriter {
  explicit ChunkWriter(std::vector<uint32_t> chunks = {});
  clap_ostream_t stream{};
  std::string text;
  std::vector<uint32_t> chunks;
  size_t next = 0;
  size_t failAt = SIZE_MAX;
};

}  // namespace clh
