// The benchmarks of the update tool and what they share: the run's options, a work folder for the
// devices they make, a booted device for the checks and the patch list, and the plain byte sum that
// every check is measured against.
#pragma once

#include "bench/BenchInputs.h"
#include "platform/Session.h"
#include "sim/Hardware.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace qxbench {

struct BenchOptions {
    bool small = false;  // each benchmark once on small inputs (CI)
    uint64_t dicMb = 0;  // the sample dictionary package's size in MB; 0 for the sample's own
    size_t dicFiles = 0; // ... and its number of files; 0 for the sample's own
    std::filesystem::path workDir;
    std::filesystem::path updateRunner; // the qx_bench_update program
};

const BenchOptions& Options();
void SetOptions(const BenchOptions& options);

// The card of the run: the sample card, or a small one.
SampleCard Card();
// The sample device with its card, made once per run in the work folder; never changed.
const std::filesystem::path& SampleDevice();
// The same device and card, trusting a key that signed every package on the card; never changed.
const std::filesystem::path& SignedSampleDevice();

// A session and the simulated hardware on a device folder, as one boot without the program.
class Booted {
public:
    explicit Booted(const std::filesystem::path& dir);
    ~Booted();

private:
    std::unique_ptr<platform::Session> m_session;
    std::unique_ptr<sim::Hardware> m_hardware;
};

// The byte sum as the plainest loop writes it, a byte at a time: the first measure of what summing
// the bytes costs, beside the tool's own ByteSum32.
inline uint32_t PlainSum(std::span<const uint8_t> bytes, uint32_t sum = 0) {
    for (uint8_t b : bytes) {
        sum += b;
    }
    return sum;
}

// A byte sum carried on from `sum`: PlainSum, or the tool's own ByteSum32, which goes 16 bytes at a
// time; the tables show the tool against a floor summed each way.
using SumFunction = uint32_t (*)(std::span<const uint8_t> bytes, uint32_t sum);

void RegisterFullUpdate();
void RegisterChecks();
void RegisterPatchList();
void RegisterDicBuild();

} // namespace qxbench
