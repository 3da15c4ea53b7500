// Each package check and each read-back check in MB/s, next to the plain byte sum and the tool's own
// sum of a buffer of the same bytes.
#include "app/Program.h"
#include "bench/Bench.h"
#include "device/ByteSum.h"
#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "sim/Device.h"
#include "verify/RomCheckDlg.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qxbench {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBootBlockBytes = 512000;
constexpr uint64_t kOsCheckedBytes = 0x1F00000;

std::vector<uint8_t> ReadBytes(const fs::path& file, uint64_t offset, uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return bytes;
}

fs::path CardFile(size_t component) {
    return PackageFolder(SampleDevice()) / kPackageNames[component];
}

CString DevicePath(size_t component) {
    std::string name = kPackageNames[component];
    return u"\\Storage Card\\private\\zuriviv\\QXTM5\\" + CString(name.begin(), name.end());
}

// The sample device after a full update: its store holds the card's images.
const fs::path& UpdatedDevice() {
    static const fs::path dir = [] {
        fs::path d = Options().workDir / "updated";
        fs::copy(SampleDevice(), d, fs::copy_options::recursive);
        std::string error;
        auto device = sim::Device::Boot(d, sim::RunOptions{}, &error);
        if (!device) {
            throw std::runtime_error(error);
        }
        device->User().Add(*sim::ParseKey("y"));
        if (device->Run(RunUpdateProgram).finalScreen != 156) {
            throw std::runtime_error("the update of the checks' device did not complete");
        }
        return d;
    }();
    return dir;
}

// Runs the check that `make` gives (which must give `pass`) as the timed body, over `bytes` bytes each time;
// the plain sum and the tool's sum run over `same`, the same bytes in memory, once each after each
// check, so that all are measured in the same moments of a machine whose load changes. All are timed alike,
// by the steady clock around each: pausing the benchmark's timer asks the host for the process's time, which
// would count against a check of a few kilobytes.
using Check = std::function<int32_t()>;

void Measure(benchmark::State& state, const fs::path& device, const std::function<Check()>& make,
             int32_t pass, const std::function<std::vector<uint8_t>()>& same) {
    using Clock = std::chrono::steady_clock;
    try {
        Booted boot(device);
        g_devCtx = DeviceContext{};
        // What start-up and the first step leave in the context: the model the image checks match.
        g_devCtx.strModel = u"QX-TM5 ";
        g_devCtx.strDicVersion = u"1.00000";
        // Made inside the boot, and gone before it ends.
        Check check = make();
        const std::vector<uint8_t> bytes = same();
        Clock::duration plainTime{};
        Clock::duration toolSumTime{};
        uint32_t sum = 0;
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            const int32_t result = check();
            const Clock::time_point checked = Clock::now();
            if (result != pass) {
                state.SkipWithError("the check failed");
                break;
            }
            sum = PlainSum(bytes, sum);
            // Keeps the sums from being folded away.
            asm volatile("" : "+r"(sum));
            const Clock::time_point plainDone = Clock::now();
            plainTime += plainDone - checked;
            sum = ByteSum32(bytes, sum);
            asm volatile("" : "+r"(sum));
            toolSumTime += Clock::now() - plainDone;
            state.SetIterationTime(std::chrono::duration<double>(checked - start).count());
        }
        const double plainSeconds = std::chrono::duration<double>(plainTime).count();
        const double toolSumSeconds = std::chrono::duration<double>(toolSumTime).count();
        const double summed = static_cast<double>(state.iterations()) * static_cast<double>(bytes.size());
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
        state.counters["plain_MBps"] = plainSeconds > 0 ? summed / plainSeconds / 1e6 : 0;
        state.counters["tool_sum_MBps"] = toolSumSeconds > 0 ? summed / toolSumSeconds / 1e6 : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

void RegisterChecks() {
    auto reg = [](const char* name, std::function<void(benchmark::State&)> body) {
        auto* b = benchmark::RegisterBenchmark(name, std::move(body))
                      ->Unit(benchmark::kMillisecond)
                      ->UseManualTime();
        if (Options().small) {
            b->Iterations(1);
        }
    };
    reg("check/package/mcu", [](benchmark::State& s) {
        Measure(
            s, SampleDevice(),
            [] { return Check([] { return CUpdatePackages::CheckMcuPackage(DevicePath(0)); }); }, PACKAGE_OK,
            [] { return ReadBytes(CardFile(0), 0, 16384); });
    });
    reg("check/package/diag", [](benchmark::State& s) {
        Measure(
            s, SampleDevice(),
            [] { return Check([] { return CUpdatePackages::CheckDiagPackage(DevicePath(1)); }); }, PACKAGE_OK,
            [] { return ReadBytes(CardFile(1), 0, fs::file_size(CardFile(1))); });
    });
    reg("check/package/os", [](benchmark::State& s) {
        Measure(
            s, SampleDevice(),
            [] { return Check([] { return CUpdatePackages::CheckOsPackage(DevicePath(2)); }); }, PACKAGE_OK,
            [] { return ReadBytes(CardFile(2), 0, fs::file_size(CardFile(2))); });
    });
    reg("check/package/dic", [](benchmark::State& s) {
        Measure(
            s, SampleDevice(),
            [] {
                auto packages = std::make_shared<CUpdatePackages>();
                if (!packages->m_patchList.Load(DevicePath(3))) {
                    throw std::runtime_error("the dictionary package does not load");
                }
                return Check([packages] { return packages->CheckDicPackage(DevicePath(3)); });
            },
            PACKAGE_OK,
            // The files' data, which is what the check sums.
            [] { return std::vector<uint8_t>(static_cast<size_t>(Card().dicBytes)); });
    });
    reg("check/readback/boot", [](benchmark::State& s) {
        Measure(
            s, UpdatedDevice(),
            [] { return Check([] { return CRomCheckDlg(u"", nullptr).CheckBootBlock(0); }); }, StepContinue,
            [] { return ReadBytes(CardFile(2), 0, kBootBlockBytes); });
    });
    reg("check/readback/os", [](benchmark::State& s) {
        Measure(
            s, UpdatedDevice(),
            [] { return Check([] { return CRomCheckDlg(u"", nullptr).CheckOsImage(0); }); }, StepContinue,
            [] { return ReadBytes(CardFile(2), kBootBlockBytes, kOsCheckedBytes); });
    });
    reg("check/readback/diag", [](benchmark::State& s) {
        Measure(
            s, UpdatedDevice(),
            [] { return Check([] { return CRomCheckDlg(u"", nullptr).CheckDiagImage(); }); }, StepContinue,
            [] { return ReadBytes(CardFile(1), 0, fs::file_size(CardFile(1))); });
    });
}

} // namespace qxbench
