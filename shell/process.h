#pragma once
// Limits of the per-block audio path that activation prepares for.

#include <cstddef>
#include <cstdint>

// The gain-reduction histories hold at most this many points; more trims the oldest half.
constexpr std::size_t HIST_CAPACITY = 601;

// Index of the sidechain among the input ports; the main input is 0.
constexpr std::uint32_t SIDECHAIN_PORT = 1;

// Input references kept from earlier blocks ahead of a block's own: as many
// samples as the oversampling filters hold at the most.
std::size_t heldReferences();
