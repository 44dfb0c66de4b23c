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

 private:
  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
};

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

  // Creates the temporary file for `path`; returns an error text or empty.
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
