// A full update of all four components on the sample device, in a process of its own (wall time
// and peak memory), next to the I/O floor of the same bytes measured in the same iteration: each
// package read as often as the tool reads it, each image written and read back, with plain file
// reads, writes and byte sums: once with the plainest sum loop, once with the tool's own sum. And
// the same update on a device that checks the packages' signatures, next to the one that does not.
#include "bench/Bench.h"
#include "device/ByteSum.h"
#include "platform/HostIo.h"
#include "platform/Memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace qxbench {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 262144;
constexpr uint64_t kBootBlockBytes = 512000;
// The sectors the images go to in nand.img (the device maker's layout).
constexpr uint64_t kSector = 512;
constexpr uint64_t kBootArea = 68;
constexpr uint64_t kBootBackup = kBootArea + 1024;
constexpr uint64_t kOsCopy2 = 69632;
constexpr uint64_t kDiagArea = 135168;

// The file opened as `flags` say, or an exception that names it.
int OpenOrThrow(const fs::path& file, int flags) {
    const int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + file.string());
    }
    return fd;
}

struct Floor {
    SumFunction add;
    // On a page, as the tool's are: a read into a buffer a few bytes past a page boundary runs
    // several times slower on some hosts, and where malloc places a block is chance.
    platform::TransferBuffer buffer = platform::TransferBuffer(kBlock);
    uint32_t sum = 0;

    // Reads `length` bytes of `file` from `offset` and sums them; with `out`, writes each block
    // there too, from `outOffset` on.
    void Pass(const fs::path& file, uint64_t offset, uint64_t length, const platform::HostFd* out = nullptr,
              uint64_t outOffset = 0) {
        platform::HostFd in(OpenOrThrow(file, O_RDONLY));
        uint64_t done = 0;
        while (done < length) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - done));
            const ssize_t got = ::pread(in.Get(), buffer.data(), want, static_cast<off_t>(offset + done));
            if (got <= 0) {
                throw std::runtime_error("floor: short read of " + file.string());
            }
            sum = add(std::span<const uint8_t>(buffer).first(static_cast<size_t>(got)), sum);
            if (out != nullptr && ::pwrite(out->Get(), buffer.data(), static_cast<size_t>(got),
                                           static_cast<off_t>(outOffset + done)) != got) {
                throw std::runtime_error("floor: short write");
            }
            done += static_cast<uint64_t>(got);
        }
    }
    // Reads the image (or package) `file` whole.
    void Read(const fs::path& file) { Pass(file, 0, fs::file_size(file)); }
};

// A record's device path below its volume ("\Nand\DIC\S004\F000497.DIC" gives DIC/S004/F000497.DIC),
// so that the files go into folders as the tool's do: a folder of thousands of names costs the host
// more to add a name to than the package's folders of a few hundred.
fs::path RecordPath(std::span<const uint8_t> record) {
    std::vector<std::string> names(1);
    for (size_t at = 8; at < 528; at += 2) {
        const unsigned unit = record[at] | (record[at + 1] << 8);
        if (unit == 0) {
            break;
        }
        if (unit == '\\') {
            names.emplace_back();
        } else {
            names.back() += unit < 0x80 ? static_cast<char>(unit) : '_';
        }
    }
    fs::path path;
    // The first name is the empty one before the leading '\', the second the volume's.
    for (size_t i = 2; i < names.size(); ++i) {
        path /= names[i];
    }
    return path;
}

// The bytes the tool must move, moved plainly: a package check reads each package once and its
// updater once more, each image is written once and read back once (the boot block twice, primary
// and backup), each dictionary file written and read back; each block summed by `add`.
void RunFloor(const fs::path& device, const fs::path& scratch, SumFunction add) {
    const fs::path card = PackageFolder(device);
    const fs::path mcu = card / kPackageNames[0], diag = card / kPackageNames[1],
                   os = card / kPackageNames[2], dic = card / kPackageNames[3];
    Floor f{add};
    for (const fs::path& p : {mcu, diag, os, dic}) {
        f.Read(p);
    }
    {
        platform::HostFd flash(OpenOrThrow(device / "mcu.bin", O_WRONLY));
        f.Pass(mcu, 0, fs::file_size(mcu), &flash);
    }
    platform::HostFd nand(OpenOrThrow(device / "nand.img", O_RDWR));
    const fs::path nandFile = device / "nand.img";
    f.Pass(diag, 0, fs::file_size(diag), &nand, kDiagArea * kSector);
    f.Pass(nandFile, kDiagArea * kSector, fs::file_size(diag));
    for (uint64_t copy : {kBootBackup, kBootArea}) {
        f.Pass(os, 0, kBootBlockBytes, &nand, copy * kSector);
        f.Pass(nandFile, copy * kSector, kBootBlockBytes);
    }
    const uint64_t image = fs::file_size(os) - kBootBlockBytes;
    f.Pass(os, kBootBlockBytes, image, &nand, kOsCopy2 * kSector);
    f.Pass(nandFile, kOsCopy2 * kSector, image);

    // The dictionary files: each record's data out of d.dat into a file of its own, then read back.
    platform::HostFd package(OpenOrThrow(dic, O_RDONLY));
    std::vector<uint8_t> record(1024);
    std::vector<fs::path> written;
    fs::path folder;
    uint64_t at = 0;
    const uint64_t length = fs::file_size(dic);
    while (at < length) {
        if (::pread(package.Get(), record.data(), record.size(), static_cast<off_t>(at)) != 1024) {
            throw std::runtime_error("floor: short record");
        }
        at += 1024;
        const uint32_t type = record[4] | (record[5] << 8);
        if (type != 2) {
            continue;
        }
        const uint32_t size =
            record[548] | (record[549] << 8) | (record[550] << 16) | (uint32_t{record[551]} << 24);
        const fs::path file = scratch / RecordPath(record);
        if (file.parent_path() != folder) {
            folder = file.parent_path();
            fs::create_directories(folder);
        }
        {
            platform::HostFd out(OpenOrThrow(file, O_WRONLY | O_CREAT | O_TRUNC));
            f.Pass(dic, at, size, &out);
        }
        written.push_back(file);
        at += (uint64_t{size} + 511) / 512 * 512;
    }
    for (const fs::path& file : written) {
        f.Read(file);
    }
    benchmark::DoNotOptimize(f.sum);
}

double TimeFloor(const fs::path& device, const fs::path& scratch, SumFunction add) {
    const auto start = std::chrono::steady_clock::now();
    RunFloor(device, scratch, add);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct UpdateRun {
    double seconds = 0;
    long peakKb = 0;        // the process's peak (ru_maxrss)
    long beforeBootKb = 0;  // resident before the device booted: the program's image and libraries
    long ownPeakKb = 0;     // the update's own peak: see bench/UpdateRunner.cpp
    long imageMappedKb = 0; // pages of the program's files mapped during the run, up to the end
};

UpdateRun RunUpdate(const fs::path& device) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = Options().updateRunner.string();
    std::string dir = device.string();
    char* argv[] = {program.data(), dir.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    std::string line;
    char chunk[256];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            line.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("lost the update process");
    }
    UpdateRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the update did not complete (status " + std::to_string(status) + ")");
    }
    long long ns = 0;
    int screen = 0;
    long peak = 0;
    long atPeak = 0;
    if (std::sscanf(line.c_str(), "%lld %d %ld %ld %ld %ld %ld", &ns, &screen, &run.beforeBootKb, &peak,
                    &run.ownPeakKb, &atPeak, &run.imageMappedKb) != 7) {
        throw std::runtime_error("the update process reported no memory figures");
    }
    return run;
}

void FullUpdate(benchmark::State& state) {
    double floorSeconds = 0;
    double toolSumFloorSeconds = 0;
    double updateSeconds = 0;
    UpdateRun worst;
    const fs::path work = Options().workDir / "full";
    try {
        for (auto _ : state) {
            fs::remove_all(work);
            for (const char* dir : {"scratch", "scratch2"}) {
                fs::create_directories(work / dir);
            }
            for (const char* dir : {"floor", "floor2", "device"}) {
                fs::copy(SampleDevice(), work / dir, fs::copy_options::recursive);
            }
            floorSeconds += TimeFloor(work / "floor", work / "scratch", PlainSum);
            toolSumFloorSeconds += TimeFloor(work / "floor2", work / "scratch2", ByteSum32);
            UpdateRun run = RunUpdate(work / "device");
            updateSeconds += run.seconds;
            worst.peakKb = std::max(worst.peakKb, run.peakKb);
            worst.beforeBootKb = std::max(worst.beforeBootKb, run.beforeBootKb);
            worst.ownPeakKb = std::max(worst.ownPeakKb, run.ownPeakKb);
            worst.imageMappedKb = std::max(worst.imageMappedKb, run.imageMappedKb);
            state.SetIterationTime(run.seconds);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    fs::remove_all(work);
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_s"] = floorSeconds / n;
    state.counters["update_s"] = updateSeconds / n;
    state.counters["ratio"] = floorSeconds > 0 ? updateSeconds / floorSeconds : 0;
    state.counters["tool_sum_floor_s"] = toolSumFloorSeconds / n;
    state.counters["tool_sum_ratio"] = toolSumFloorSeconds > 0 ? updateSeconds / toolSumFloorSeconds : 0;
    state.counters["peak_MB"] = static_cast<double>(worst.peakKb) / 1024.0;
    state.counters["before_boot_MB"] = static_cast<double>(worst.beforeBootKb) / 1024.0;
    state.counters["own_peak_MB"] = static_cast<double>(worst.ownPeakKb) / 1024.0;
    state.counters["image_mapped_MB"] = static_cast<double>(worst.imageMappedKb) / 1024.0;
    state.counters["dic_MB"] = static_cast<double>(Card().dicBytes) / (1 << 20);
    state.counters["dic_files"] = static_cast<double>(Card().dicFiles);
}

// The full update on a device that trusts a key, with its card signed by it, beside the same update
// on the same device without a list, in the same iterations; the one run first takes turns, so that
// neither always meets the host's page cache as the other left it.
void SignedUpdate(benchmark::State& state) {
    double plainSeconds = 0;
    double signedSeconds = 0;
    long peakKb = 0;
    const fs::path work = Options().workDir / "signed";
    try {
        bool signedFirst = false;
        for (auto _ : state) {
            fs::remove_all(work);
            fs::create_directories(work);
            fs::copy(SampleDevice(), work / "plain", fs::copy_options::recursive);
            fs::copy(SignedSampleDevice(), work / "signed", fs::copy_options::recursive);
            UpdateRun plain, withSignatures;
            for (bool runSigned : {signedFirst, !signedFirst}) {
                (runSigned ? withSignatures : plain) = RunUpdate(work / (runSigned ? "signed" : "plain"));
            }
            signedFirst = !signedFirst;
            plainSeconds += plain.seconds;
            signedSeconds += withSignatures.seconds;
            peakKb = std::max(peakKb, withSignatures.peakKb);
            state.SetIterationTime(withSignatures.seconds);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    fs::remove_all(work);
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plainSeconds / n;
    state.counters["signed_s"] = signedSeconds / n;
    state.counters["ratio"] = plainSeconds > 0 ? signedSeconds / plainSeconds : 0;
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}

} // namespace

void RegisterFullUpdate() {
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> benches[] = {{"update/full", FullUpdate},
                                                     {"update/signed", SignedUpdate}};
    for (const auto& [name, run] : benches) {
        benchmark::RegisterBenchmark(name, run)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(Options().small ? 1 : 5);
    }
}

} // namespace qxbench
