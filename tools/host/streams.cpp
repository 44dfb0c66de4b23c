/*
 * Stream callbacks that limit how many bytes each call moves; each constructor points its stream's
 * ctx at its own object, which the callbacks cast back.
 */
#include "tools/host/streams.h"

#include <algorithm>
#include <cstring>

namespace clh {

namespace {

// Returns the next byte limit: all of asked when chunks is empty, otherwise the next chunk size in
// turn, capped by asked. For example, chunks {3,5} with asked 4 give 3, 4, 3.
size_t nextChunk(const std::vector<uint32_t> &chunks, size_t &next, uint64_t asked) {
  if (chunks.empty()) return size_t(asked);
  const uint64_t c = chunks[next++ % chunks.size()];
  return size_t(std::min(c, asked));
}

int64_t CLAP_ABI readChunk(const clap_istream_t *s, void *buf, uint64_t size) {
  auto &r = *static_cast<ChunkReader *>(s->ctx);
  if (r.pos >= r.failAt) return -1;
  // At the end of text, n is 0, so the read answers 0.
  size_t n = std::min(nextChunk(r.chunks, r.next, size), r.text.size() - r.pos);
  n = std::min(n, r.failAt - r.pos);
  std::memcpy(buf, r.text.data() + r.pos, n);
  r.pos += n;
  return int64_t(n);
}

int64_t CLAP_ABI writeChunk(const clap_ostream_t *s, const void *buf, uint64_t size) {
  auto &w = *static_cast<ChunkWriter *>(s->ctx);
  if (w.text.size() >= w.failAt) return 0;
  size_t n = std::min(nextChunk(w.chunks, w.next, size), w.failAt - w.text.size());
  w.text.append(static_cast<const char *>(buf), n);
  return int64_t(n);
}

}  // namespace

ChunkReader::ChunkReader(std::string t, std::vector<uint32_t> c)
    : text(std::move(t)), chunks(std::move(c)) {
  stream.ctx = this;
  stream.read = readChunk;
}

ChunkWriter::ChunkWriter(std::vector<uint32_t> c) : chunks(std::move(c)) {
  stream.ctx = this;
  stream.write = writeChunk;
}

}  // namespace clh
