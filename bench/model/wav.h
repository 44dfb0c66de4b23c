// A stereo pair of u76signal_bench's signals as a 32-bit float WAV file, so
// that the render tool plays the plug-in the same material.
#pragma once

#include <string>
#include <vector>

namespace sigbench {

// False when the file cannot be written.
bool writeStereoWav(const std::string &path, const std::vector<float> &left,
                    const std::vector<float> &right, int rate);

}  // namespace sigbench
