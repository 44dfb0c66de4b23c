#pragma once
// What the plug-in calls itself in every format's descriptor.

namespace identity {

inline constexpr char NAME[] = "Orvane 76";
inline constexpr char VENDOR[] = "Kelmor";
inline constexpr char VERSION[] = "1.5";
inline constexpr char DESCRIPTION[] =
    "FET limiting amplifier modelled at transistor level (every transistor and the FET "
    "computed): input, output, attack, release, ratio 4/8/12/20 and all buttons; extensions: "
    "variable ratio, dry blend, sidechain high-pass, second stage, stereo link, 2x and 4x "
    "oversampling";

}  // namespace identity
