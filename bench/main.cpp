// The benchmarks of the update tool, printed as one table. `--qx_small` runs each once on small
// inputs (CI: they build and run, no timing is checked); `--qx_dir DIR` is where the devices are
// made (default: a fresh folder under the host's temporary folder, removed at the end);
// `--qx_dic_mb N` makes the sample card's dictionary package of N MB (default 64) in as many files,
// and `--qx_dic_files N` of N files (default 2,000), to show how the update's memory follows the
// package. Google
// Benchmark's own options (--benchmark_filter=...) work as usual.
#include "bench/Bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qxbench::BenchOptions;

// Collects the runs and prints them as the table at the end; each run as a line on stderr as it
// finishes, so a long run shows where it is.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                std::fprintf(stderr, "  %-44s ERROR: %s\n", r.benchmark_name().c_str(),
                             r.error_message.c_str());
            } else {
                std::fprintf(stderr, "  %-44s %12.3f %s per iteration, %lld iterations\n",
                             r.benchmark_name().c_str(), r.GetAdjustedRealTime(),
                             benchmark::GetTimeUnitString(r.time_unit), static_cast<long long>(r.iterations));
            }
            if (r.error_occurred) {
                m_failed = true;
            }
            m_runs[r.run_name.function_name][r.run_name.args] = r;
        }
    }
    void Finalize() override {
        PrintUpdate();
        PrintSigned();
        PrintChecks();
        PrintPatchList();
        PrintDicBuild();
    }
    bool Failed() const { return m_failed; }

private:
    // Null stands both for a benchmark that did not run, such as one filtered out, and for one
    // that failed, so callers need a single test. The pointer refers into m_runs.
    const Run* Find(const std::string& name, const std::string& args = "") const {
        auto it = m_runs.find(name);
        if (it == m_runs.end()) {
            return nullptr;
        }
        auto jt = it->second.find(args);
        return jt == it->second.end() || jt->second.error_occurred ? nullptr : &jt->second;
    }
    // A missing counter becomes NAN, which carries through the ratios and shows in the table
    // instead of passing for a measured zero.
    static double Counter(const Run& r, const char* name) {
        auto it = r.counters.find(name);
        return it == r.counters.end() ? NAN : static_cast<double>(it->second);
    }

    void PrintUpdate() const {
        std::printf("\n| full update | wall time | I/O floor | ratio | floor with the tool's sum | ratio | "
                    "peak memory |\n"
                    "|---|---|---|---|---|---|---|\n");
        const Run* r = Find("update/full");
        if (r != nullptr) {
            std::printf("| all four components | %.3f s | %.3f s | %.2f | %.3f s | %.2f | %.1f MB |\n",
                        Counter(*r, "update_s"), Counter(*r, "floor_s"), Counter(*r, "ratio"),
                        Counter(*r, "tool_sum_floor_s"), Counter(*r, "tool_sum_ratio"),
                        Counter(*r, "peak_MB"));
        }
        std::printf("\n| full update, memory | dictionary package | process peak | before boot | "
                    "update's own peak | goal |\n|---|---|---|---|---|---|\n");
        if (r != nullptr) {
            std::printf(
                "| all four components | %.0f MB, %.0f files | %.1f MB | %.1f MB | %.1f MB | %.1f MB |\n",
                Counter(*r, "dic_MB"), Counter(*r, "dic_files"), Counter(*r, "peak_MB"),
                Counter(*r, "before_boot_MB"), Counter(*r, "own_peak_MB"), 16.0);
            std::printf("\nprocess peak: ru_maxrss of the update's process. before boot: its resident size "
                        "before the device boots (the program's image and libraries as loaded). update's "
                        "own peak: the process peak less the memory before boot and less the pages of the "
                        "program, its libraries and fonts mapped during the run (%.1f MB by its end); the "
                        "goal is the 12 MB DIAG check buffer plus 4 MB.\n",
                        Counter(*r, "image_mapped_MB"));
        }
    }
    void PrintSigned() const {
        std::printf(
            "\n| full update, signatures | device without a list | device trusting a key, signed card "
            "| ratio | goal | peak memory |\n|---|---|---|---|---|---|\n");
        if (const Run* r = Find("update/signed")) {
            std::printf("| all four components | %.3f s | %.3f s | %.2f | 1.15 | %.1f MB |\n",
                        Counter(*r, "plain_s"), Counter(*r, "signed_s"), Counter(*r, "ratio"),
                        Counter(*r, "peak_MB"));
        }
    }
    void PrintChecks() const {
        std::printf("\n| check | MB/s | plain sum MB/s | ratio | tool's sum MB/s | ratio |\n"
                    "|---|---|---|---|---|---|\n");
        for (const auto& [name, byArgs] : m_runs) {
            if (name.rfind("check/", 0) != 0) {
                continue;
            }
            if (const Run* r = Find(name)) {
                const double rate = Counter(*r, "bytes_per_second") / 1e6;
                const double plain = Counter(*r, "plain_MBps");
                const double toolSum = Counter(*r, "tool_sum_MBps");
                std::printf("| %s | %.0f | %.0f | %.2f | %.0f | %.2f |\n", name.c_str() + 6, rate, plain,
                            rate / plain, toolSum, rate / toolSum);
            }
        }
    }
    void PrintPatchList() const {
        std::vector<std::string> sizes;
        for (const auto& [name, byArgs] : m_runs) {
            if (name.rfind("patchlist/", 0) == 0) {
                for (const auto& [args, run] : byArgs) {
                    if (std::find(sizes.begin(), sizes.end(), args) == sizes.end()) {
                        sizes.push_back(args);
                    }
                }
            }
        }
        std::sort(sizes.begin(), sizes.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        std::printf("\n| patch list, ns per entry |");
        for (const std::string& s : sizes) {
            std::printf(" %s entries |", s.c_str());
        }
        std::printf("\n|---|");
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::printf("---|");
        }
        std::printf("\n");
        for (const char* op : {"Load", "SelectPatches", "RemoveDuplicates", "MoveVersionFileLast"}) {
            std::printf("| %s |", op);
            for (const std::string& s : sizes) {
                const Run* r = Find(std::string("patchlist/") + op, s);
                std::printf(r ? " %.1f |" : " - |", r ? 1e9 / Counter(*r, "items_per_second") : 0.0);
            }
            std::printf("\n");
        }
    }

    // qxpkg dic, in seconds per 10,000 files at each size of the trees.
    void PrintDicBuild() const {
        auto it = m_runs.find("pkg/dic");
        if (it == m_runs.end()) {
            return;
        }
        std::vector<std::string> sizes;
        for (const auto& [args, run] : it->second) {
            sizes.push_back(args);
        }
        std::sort(sizes.begin(), sizes.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        std::printf("\n| qxpkg dic, s per 10,000 files |");
        for (const std::string& s : sizes) {
            std::printf(" %s files |", s.c_str());
        }
        std::printf("\n|---|");
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::printf("---|");
        }
        std::printf("\n| trees compared, package built and checked |");
        for (const std::string& s : sizes) {
            const Run* r = Find("pkg/dic", s);
            std::printf(r ? " %.3f |" : " - |", r ? 1e4 / Counter(*r, "items_per_second") : 0.0);
        }
        std::printf("\n");
    }

    // Runs by function name, then by argument text. Failed ones are kept here too, and Find hides
    // them.
    std::map<std::string, std::map<std::string, Run>> m_runs;
    // Once set it stays set, and it makes the program exit with 1.
    bool m_failed = false;
};

// The link names the running program whatever the current folder or argv[0] is, so the update
// runner is found beside it.
std::filesystem::path SelfDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A whole number from 1 to `most`, written in full.
template <class T> bool ParseCount(const char* text, unsigned long most, T* out) {
    // "64" passes, while "64MB" stops at the M and an empty text yields no digits. "-1" wraps to
    // the largest unsigned long and a number too long for the type is clamped to it, so both
    // exceed `most`. On failure *out keeps its old value.
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || n == 0 || n > most) {
        return false;
    }
    *out = static_cast<T>(n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    options.updateRunner = SelfDir() / "qx_bench_update";
    bool ownDir = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--qx_small") == 0) {
            options.small = true;
        } else if (std::strcmp(argv[i], "--qx_dic_mb") == 0 && i + 1 < argc) {
            if (!ParseCount(argv[++i], 4000, &options.dicMb)) {
                std::fprintf(stderr, "qx_bench: --qx_dic_mb takes a size in MB from 1 to 4000\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--qx_dic_files") == 0 && i + 1 < argc) {
            if (!ParseCount(argv[++i], 1000000, &options.dicFiles)) {
                std::fprintf(stderr, "qx_bench: --qx_dic_files takes a count from 1 to 1000000\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--qx_dir") == 0 && i + 1 < argc) {
            options.workDir = argv[++i];
            ownDir = false;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (ownDir) {
        options.workDir = std::filesystem::temp_directory_path() / ("qxbench-" + std::to_string(::getpid()));
    }
    std::error_code ec;
    std::filesystem::remove_all(options.workDir, ec);
    std::filesystem::create_directories(options.workDir, ec);
    if (ec) {
        std::fprintf(stderr, "qx_bench: cannot create %s: %s\n", options.workDir.c_str(),
                     ec.message().c_str());
        return 2;
    }
    qxbench::SetOptions(options);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) {
        return 2;
    }
    qxbench::RegisterFullUpdate();
    qxbench::RegisterChecks();
    qxbench::RegisterPatchList();
    qxbench::RegisterDicBuild();
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    if (ownDir) {
        std::filesystem::remove_all(options.workDir, ec);
    }
    return table.Failed() ? 1 : 0;
}
