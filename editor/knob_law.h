// Value laws of the strip knobs shared by drawing and interaction.
#pragma once

namespace u76gui {

// Share (0..1) of strip knob k's 300 degree travel for its parameter value.
double stripFraction(int k, double v);

}  // namespace u76gui
