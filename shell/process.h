#pragma once
// Limits of the per-block audio path that activation prepares for.

#include <cstddef>

// The gain-reduction histories hold at most this many points; more trims the oldest half.
constexpr std::size_t HIST_CAPACITY = 601;

// Input references kept from earlier blocks ahead of a block's own: as many
// samples as the oversampling filters hold at the most.
std::size_t heldReferences();
