// Inputs with their stored sums made right. A mutation almost always breaks a record or file sum,
// and the code behind the sum checks would then never see it; so the targets run each input twice:
// as it is (the sum checks themselves), and sealed (everything after them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qxfuzz {

// d.dat: every record the device's loader reaches gets its wRecSum and wRecSumInv, and every file
// record whose data are whole gets the data's sum as dwDataSum.
std::vector<uint8_t> SealedPatchList(std::span<const uint8_t> package);

// SYSTEM.BOX: wFileSum and wFileSumInv of the whole file (a file too short for them stays as it is).
std::vector<uint8_t> SealedSystemBox(std::span<const uint8_t> file);

} // namespace qxfuzz
