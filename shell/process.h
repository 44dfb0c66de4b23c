#pragma once
// Limits of the per-block audio path that activation prepares for.

#include <cstddef>
#include <cstdint>

// The gain-reduction histories hold at most this many points; more trims the oldest half.
constexpr std::size_t HIST_CAPACITY = 601;

// Index of the sidechain among the input ports; the main input is 0.
constexpr std::uint32_t SIDECHAIN_PORT = 1;
