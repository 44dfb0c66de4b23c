#pragma once
// Audio files through libsndfile: reading the input, choosing the output
// format and writing the output under a temporary name.

#include "tools/render/paths.h"

#include <sndfile.h>

#include <string>

namespace render {

class SoundIn {
 public:
  SoundIn() = default;
  ~SoundIn();
  SoundIn(const SoundIn &) = delete;
  SoundIn &operator=(const SoundIn &) = delete;

  // Opens a mono or stereo WAV, FLAC, AIFF or OGG file; returns an error text or empty.
  std::string open(const std::string &path);
  // Reads up to `frames` interleaved frames; returns how many were read.
  sf_count_t read(float *interleaved, sf_count_t frames);

  int channels() const { return info_.channels; }
  int rate() const { return info_.samplerate; }
  sf_count_t frames() const { return info_.frames; }
  int format() const { return info_.format; }
  // True when the file holds less audio than its header announces, judged
  // after `framesRead` frames were read to its end.
  bool truncated(sf_count_t framesRead) const;

 private:
  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
  bool chunkPastEnd_ = false;  // the header's data chunk reaches past the end of the file
};

// Refuses an output name whose extension names no container the tool writes;
// returns an error text or empty. A name without extension is accepted (it
// takes the input's container).
std::string checkOutputExtension(const std::string &path);

// True for sample formats that clip what lies beyond full scale.
bool isIntegerFormat(int format);

// The libsndfile format of OUT: the container from OUT's extension (or the
// input's container), the sample format from `sampleFormat` (or the
// container's default). Returns an error text or empty.
std::string chooseFormat(const std::string &outPath, int inFormat, const std::string &sampleFormat,
                         int channels, int rate, int &format);

// A readable name of a libsndfile format, e.g. "WAV float".
std::string formatName(int format);

class SoundOut {
 public:
  SoundOut() = default;
  ~SoundOut();
  SoundOut(const SoundOut &) = delete;
  SoundOut &operator=(const SoundOut &) = delete;

  // Opens `path` for writing (see PendingFile); returns an error text or empty.
  std::string open(const std::string &path, int format, int channels, int rate);
  // Writes interleaved frames; returns an error text or empty.
  std::string write(const float *interleaved, sf_count_t frames);
  // Finishes the file and renames it to its final name; returns an error text or empty.
  std::string commit();

 private:
  std::string path_;
  PendingFile pending_;
  SNDFILE *file_ = nullptr;
};

}  // namespace render
