// qxpkg dic on trees of 10,000, 20,000 and 40,000 files: the comparison of the trees, the package
// built from it and the inspector's check of it (what the command does before it writes), in time
// per 10,000 files, so that the table shows how the cost grows with the trees.
#include "bench/Bench.h"
#include "tools/qxpkg/PackageReport.h"
#include "tools/qxpkg/PatchPackage.h"
#include "tools/qxpkg/PatchTree.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace qxbench {

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& file, size_t size, uint32_t seed) {
    std::string text(size, ' ');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Two trees of `files` files in folders of 100, 200 to 1200 bytes each: the new one changes one
// file in three (half of them shorter), drops one in fifty and adds one in fifty. Made once.
const fs::path& Trees(size_t files) {
    static std::map<size_t, fs::path> made;
    if (auto it = made.find(files); it != made.end()) {
        return it->second;
    }
    const fs::path dir = Options().workDir / ("dic-trees-" + std::to_string(files));
    for (size_t i = 0; i < files; ++i) {
        const fs::path folder = "D" + std::to_string(i / 100);
        const std::string name = "F" + std::to_string(i) + ".DIC";
        const size_t size = 200 + i * 7919 % 1000;
        fs::create_directories(dir / "old" / folder);
        fs::create_directories(dir / "new" / folder);
        Put(dir / "old" / folder / name, size, static_cast<uint32_t>(i));
        if (i % 50 == 7) {
            continue;
        }
        const bool changed = i % 3 == 0;
        Put(dir / "new" / folder / name, changed && i % 2 == 0 ? size - 50 : size,
            static_cast<uint32_t>(changed ? i + 1000003 : i));
        if (i % 50 == 11) {
            Put(dir / "new" / folder / ("N" + name), size, static_cast<uint32_t>(i + 2000003));
        }
    }
    return made[files] = dir;
}

void Run(benchmark::State& state) {
    const size_t files = static_cast<size_t>(state.range(0));
    try {
        const fs::path& dir = Trees(files);
        for (auto _ : state) {
            std::string error;
            auto patch = qxpkg::PatchFromTrees(dir / "old", dir / "new", {"1.10000", "1.00000"}, &error);
            auto package = patch ? qxpkg::BuildDicPackage(std::span(&*patch, 1), &error) : std::nullopt;
            if (!package) {
                throw std::runtime_error(error);
            }
            if (!qxpkg::InspectPackage(*package, qxpkg::PackageKind::Dic).Sound()) {
                throw std::runtime_error("the package built is not sound");
            }
            benchmark::DoNotOptimize(package->data());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

void RegisterDicBuild() {
    auto* b = benchmark::RegisterBenchmark("pkg/dic", Run);
    for (int64_t n :
         Options().small ? std::vector<int64_t>{100} : std::vector<int64_t>{10000, 20000, 40000}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    if (Options().small) {
        b->Iterations(1);
    }
}

} // namespace qxbench
