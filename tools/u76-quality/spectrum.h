#pragma once
// Amplitude spectra of whole seconds of audio: 1 Hz bins, no window, so a
// periodic signal's lines fall on bins without leakage.

#include <vector>

namespace u76q {

// Peak amplitude of every bin 0 .. n/2 of x (any length n with small prime factors).
std::vector<double> amplitudes(const std::vector<double> &x);

// Peak amplitude of the component at exactly `cycles` periods over x.
double amplitudeAt(const std::vector<double> &x, double cycles);

}  // namespace u76q
