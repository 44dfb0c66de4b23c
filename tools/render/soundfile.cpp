/*
 * Wraps libsndfile for the tool's audio input and output. SoundIn opens a file, refuses other
 * containers, more than two channels and non-positive rates, and scans libsndfile's log for a data
 * chunk reaching past the file's end so truncated() can report short files. chooseFormat takes the
 * output container from the output extension or the input's container and the sample format from a
 * name or the container's default, and checks the pair with sf_format_check. SoundOut writes
 * through a PendingFile's descriptor; commit closes the SNDFILE before committing the PendingFile.
 */
#include "tools/render/soundfile.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <unistd.h>

namespace render {

namespace {

bool readableContainer(int major) {
  // WAVEX is accepted on input although containerOf never returns it.
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_FLAC ||
         major == SF_FORMAT_AIFF || major == SF_FORMAT_OGG;
}

std::string lowerExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot counts only after the last slash: "dir.v2/out" gives "", "out.WAV" gives "wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char &c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

const char SUPPORTED_EXTENSIONS[] = ".wav, .flac, .aif, .aiff, .aifc, .ogg or .oga";

int containerOf(const std::string &path) {
  const std::string e = lowerExtension(path);
  if (e == "wav") return SF_FORMAT_WAV;
  if (e == "flac") return SF_FORMAT_FLAC;
  if (e == "aif" || e == "aiff" || e == "aifc") return SF_FORMAT_AIFF;
  if (e == "ogg" || e == "oga") return SF_FORMAT_OGG;
  // 0 stands for both a missing and an unknown extension.
  return 0;
}

struct SampleFormat {
  const char *name;
  int subtype;
};

// The names --format accepts; formatName maps subtypes back to them.
const SampleFormat SAMPLE_FORMATS[] = {
    {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE}, {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24}, {"pcm32", SF_FORMAT_PCM_32},  {"vorbis", SF_FORMAT_VORBIS},
};

int defaultSubtype(int major) {
  if (major == SF_FORMAT_FLAC) return SF_FORMAT_PCM_24;
  if (major == SF_FORMAT_OGG) return SF_FORMAT_VORBIS;
  return SF_FORMAT_FLOAT;
}

const char *containerName(int major) {
  switch (major) {
    case SF_FORMAT_WAV: return "WAV";
    // Extensible WAV reads as plain "WAV" in messages.
    case SF_FORMAT_WAVEX: return "WAV";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_OGG: return "OGG";
    default: return "audio";
  }
}

}  // namespace

SoundIn::~SoundIn() {
  if (file_) sf_close(file_);
}

std::string SoundIn::open(const std::string &path) {
  // Checked first so a missing file gets its own message.
  if (access(path.c_str(), F_OK) != 0) return path + ": no such file";
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  // With a null handle sf_strerror reports why the last open failed.
  if (!file_) return path + ": not a readable audio file (" + sf_strerror(nullptr) + ")";
  if (!readableContainer(info_.format & SF_FORMAT_TYPEMASK))
    return path + ": unsupported format (WAV, FLAC, AIFF or OGG only)";
  if (info_.channels != 1 && info_.channels != 2)
    return path + ": " + std::to_string(info_.channels) + " channels (mono or stereo only)";
  if (info_.samplerate <= 0) return path + ": no sample rate";
  // libsndfile shortens a WAV or AIFF data chunk that reaches past the end of
  // the file to what is there, and says so only in its log.
  char log[4096] = "";
  // Logs longer than the buffer are cut to it.
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  std::istringstream lines(log);
  // Any line starting "data" and holding "(should be", or any line holding "> file length", sets
  // the flag, which then stays set.
  for (std::string l; std::getline(lines, l);)
    chunkPastEnd_ = chunkPastEnd_ ||
                    (l.rfind("data", 0) == 0 && l.find("(should be") != std::string::npos) ||
                    l.find("> file length") != std::string::npos;
  return "";
}

bool SoundIn::truncated(sf_count_t framesRead) const {
  // An unknown length (an Ogg stream without its end) reads as the largest count.
  return chunkPastEnd_ || (info_.frames < SF_COUNT_MAX && framesRead < info_.frames);
}

sf_count_t SoundIn::read(float *interleaved, sf_count_t frames) {
  // Fewer frames than asked come back at the end of the file.
  return sf_readf_float(file_, interleaved, frames);
}

std::string checkOutputExtension(const std::string &path) {
  const std::string e = lowerExtension(path);
  // A name without extension passes here.
  if (e.empty() || containerOf(path)) return "";
  return path + ": unknown extension ." + e + " (supported: " + SUPPORTED_EXTENSIONS + ")";
}

bool isIntegerFormat(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 ||
         sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
}

std::string chooseFormat(const std::string &outPath, int inFormat, const std::string &sampleFormat,
                         int channels, int rate, int &format) {
  int major = containerOf(outPath);
  // Without a known extension the input's container is kept, e.g. FLAC input and output "out" give
  // FLAC with PCM_24.
  if (!major) major = inFormat & SF_FORMAT_TYPEMASK;
  int subtype = defaultSubtype(major);
  if (!sampleFormat.empty()) {
    auto f = std::find_if(std::begin(SAMPLE_FORMATS), std::end(SAMPLE_FORMATS),
                          [&](const SampleFormat &s) { return sampleFormat == s.name; });
    if (f == std::end(SAMPLE_FORMATS))
      return "--format " + sampleFormat + ": not one of float, double, pcm16, pcm24, pcm32, vorbis";
    subtype = f->subtype;
  }
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = major | subtype;
  // Pairs libsndfile cannot write with these channels and rate fail here.
  if (!sf_format_check(&info))
    return outPath + ": " + containerName(major) + " cannot hold " +
           (sampleFormat.empty() ? std::string("this audio") : sampleFormat + " samples");
  // format is set only on success.
  format = info.format;
  return "";
}

std::string formatName(int format) {
  // Subtypes outside the table give the container name alone.
  const int sub = format & SF_FORMAT_SUBMASK;
  for (const SampleFormat &s : SAMPLE_FORMATS)
    if (s.subtype == sub)
      return std::string(containerName(format & SF_FORMAT_TYPEMASK)) + " " + s.name;
  return containerName(format & SF_FORMAT_TYPEMASK);
}

SoundOut::~SoundOut() {
  if (file_) sf_close(file_);
}

std::string SoundOut::open(const std::string &path, int format, int channels, int rate) {
  path_ = path;
  std::string err = pending_.create(path);
  if (!err.empty()) return err;
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  // SF_FALSE keeps libsndfile from closing the descriptor, which stays with pending_.
  file_ = sf_open_fd(pending_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!file_) return path + ": cannot write (" + sf_strerror(nullptr) + ")";
  // Integer formats: clip instead of wrapping around.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return "";
}

std::string SoundOut::write(const float *interleaved, sf_count_t frames) {
  // A short write counts as failure.
  if (sf_writef_float(file_, interleaved, frames) != frames)
    return path_ + ": write failed (" + sf_strerror(file_) + ")";
  return "";
}

std::string SoundOut::commit() {
  const int rc = sf_close(file_);
  // Cleared so the destructor does not close the file twice.
  file_ = nullptr;
  // A failed close returns before the PendingFile is committed.
  if (rc != 0) return path_ + ": write failed (" + sf_error_number(rc) + ")";
  return pending_.commit();
}

}  // namespace render
