// The patch list with 10,000, 50,000 and 100,000 entries: Load, SelectPatches, RemoveDuplicates and
// MoveVersionFileLast, each in time per entry, so that the table shows how the cost grows.
#include "bench/Bench.h"
#include "packages/PatchList.h"
#include "sim/DeviceMaker.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace qxbench {

namespace fs = std::filesystem;

namespace {

// Both the timed SelectPatches and the untimed refill before the other operations pass this one
// version, so their selections come from the same input.
constexpr char16_t kInstalled[] = u"1.00000";

// A device whose card holds the patch list packages, made once.
const fs::path& ListDevice() {
    // If the lambda throws, the static stays uninitialised and the next call tries again, so each
    // patch list benchmark reports the error itself.
    static const fs::path dir = [] {
        fs::path d = Options().workDir / "lists";
        std::string error;
        if (!sim::MakeDevice(d, sim::DeviceOptions{}, &error)) {
            throw std::runtime_error(error);
        }
        fs::create_directories(d / "card");
        return d;
    }();
    return dir;
}

// Writes the package the first time a size is asked for and answers from the map afterwards, since
// the library may call Run several times for one size.
CString ListPackage(size_t entries) {
    static std::map<size_t, CString> made;
    if (auto it = made.find(entries); it != made.end()) {
        return it->second;
    }
    std::string name = "list-" + std::to_string(entries) + ".dat";
    WritePatchListPackage(ListDevice() / "card" / name, entries);
    // The host file card/list-10000.dat is \Storage Card\list-10000.dat to the device. The entry
    // is made only after the write, so a failed write is not remembered.
    return made[entries] = u"\\Storage Card\\" + CString(name.begin(), name.end());
}

enum class Op { Load, Select, RemoveDuplicates, MoveVersionFileLast };

// Exceptions end here as an error of this one benchmark, and the others still run.
void Run(benchmark::State& state, Op op) {
    const size_t entries = static_cast<size_t>(state.range(0));
    try {
        const CString path = ListPackage(entries);
        Booted boot(ListDevice());
        CPatchList list;
        // The other operations work on a list loaded once, outside the timed loop.
        if (op != Op::Load && !list.Load(path)) {
            throw std::runtime_error("the list package does not load");
        }
        for (auto _ : state) {
            switch (op) {
            case Op::Load: {
                // A new list for each iteration keeps earlier loads out of the measurement; its
                // construction and destruction are timed too.
                CPatchList fresh;
                if (!fresh.Load(path)) {
                    throw std::runtime_error("the list package does not load");
                }
                break;
            }
            case Op::Select:
                list.SelectPatches(kInstalled);
                break;
            case Op::RemoveDuplicates:
            case Op::MoveVersionFileLast:
                // Each iteration must start from a new selection, or it would work on what the
                // previous one left behind. Making it stays off the clock.
                state.PauseTiming();
                list.SelectPatches(kInstalled);
                state.ResumeTiming();
                if (op == Op::RemoveDuplicates) {
                    list.RemoveDuplicates();
                } else {
                    list.MoveVersionFileLast();
                }
                break;
            }
            benchmark::ClobberMemory();
        }
        // 10 iterations over 50,000 entries count as 500,000 items; the table derives its time per
        // entry from that rate.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

void RegisterPatchList() {
    const std::vector<int64_t> sizes =
        Options().small ? std::vector<int64_t>{100} : std::vector<int64_t>{10000, 50000, 100000};
    const std::pair<const char*, Op> ops[] = {{"patchlist/Load", Op::Load},
                                              {"patchlist/SelectPatches", Op::Select},
                                              {"patchlist/RemoveDuplicates", Op::RemoveDuplicates},
                                              {"patchlist/MoveVersionFileLast", Op::MoveVersionFileLast}};
    for (const auto& [name, op] : ops) {
        // The copy of op is needed because the lambda runs long after this function and its ops
        // array are gone.
        auto* b = benchmark::RegisterBenchmark(name, [op = op](benchmark::State& s) { Run(s, op); });
        for (int64_t n : sizes) {
            b->Arg(n);
        }
        b->Unit(benchmark::kMicrosecond)->UseRealTime();
        if (Options().small) {
            b->Iterations(1);
        } else if (op == Op::RemoveDuplicates || op == Op::MoveVersionFileLast) {
            // Each iteration selects the patches again, untimed: a count of its own, not one
            // grown to fill the minimum time with the timed part alone.
            b->Iterations(10);
        }
    }
}

} // namespace qxbench
