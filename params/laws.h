#pragma once
// Laws that turn parameter values into positions: of the circuit's
// potentiometers, of the editor's knobs and switches, and into the levels
// shown to the user.

namespace law {

// Pot taper laws (values of "Pot taper" and the `taper` of a circuit setting).
constexpr int TAPER_LOG15 = 0;
constexpr int TAPER_LOG10 = 1;
constexpr int TAPER_LINEAR = 2;

// A switch parameter counts as on from half way up: the host's text for it
// rounds half up, and what plays is what the host names.
inline bool on(double v) { return v >= 0.5; }

// Nearest integer within lo..hi; a value that is not a number gives lo.
int nearest(double v, int lo, int hi);

// Largest input sample magnitude taken for audio, +40 dBFS. An interface
// delivers at most full scale and a hot float mix in a host some +24 dBFS;
// a sample beyond this is corrupt (a bad buffer, a broken plug-in before this
// one): it is clamped to full scale before the circuit and never learned as
// the input peak.
constexpr double PLAUSIBLE_PEAK = 100;

// "Input reference" holds the fixed 0 dBFS reference from 0.5 up: the value
// the host's text names "0 dBFS (fixed, ...)", since that text rounds half up.
bool fixedReference(double v);

// Ratio selector position: 0..3 the four ratios, 4 all buttons, 5 variable.
int ratioIndex(double v);

// Taper law of a "Pot taper" value: 1 gives log 10 %, 2 or more linear, anything else log 15 %.
int taperIndex(double v);

// Oversampling position of an "Oversampling" value (0 off, 1 2x, 2 4x, nearest),
// and the factor it runs the circuit at: 1, 2 or 4.
int oversamplingIndex(double v);
int oversamplingFactor(double v);

// Fraction of a potentiometer's resistance below the wiper at position x
// (limited to 0..1) under a taper law; unknown laws take log 15 %.
double taper(double x, int kind);

// Share 0..1 of a logarithmic control's travel for value v of parameter id
// (limited to the row's range), and the value at a share.
double logShare(int id, double v);
double logValue(int id, double share);

// dBu of a level in millivolts peak (0 dBu = 0.7745966692 V rms).
double dbu(double mv);

}  // namespace law
