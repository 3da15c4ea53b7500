// One full update on a device folder, as `qxsim run DIR --key y` does it, in a process of its own so
// that the benchmark can take its peak memory. Prints one line: the wall time in nanoseconds, the
// final screen, and the memory figures in kB (see MemoryFigures); exit 0 when the update completed
// (screen 156).
#include "app/Program.h"
#include "sim/Device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The resident sizes of this process from /proc/self/status, in kB.
struct Resident {
    long total = 0; // VmRSS
    long peak = 0;  // VmHWM
    long anon = 0;  // RssAnon: heap, stacks, private memory
    long file = 0;  // RssFile: mapped pages of files (the program, its libraries, the fonts)
};

Resident ReadResident() {
    Resident r;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return r;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        const struct {
            const char* name;
            long* value;
        } fields[] = {
            {"VmRSS:", &r.total}, {"VmHWM:", &r.peak}, {"RssAnon:", &r.anon}, {"RssFile:", &r.file}};
        for (const auto& f : fields) {
            if (std::strncmp(line, f.name, std::strlen(f.name)) == 0) {
                *f.value = std::atol(line + std::strlen(f.name));
            }
        }
    }
    std::fclose(status);
    return r;
}

// What the benchmark reports. Before boot the process holds the program's image and libraries as
// far as the loader touched them; the run then maps more of them (code, the embedded screen
// bitmaps, the fonts), which is the program's image too and not memory the update holds. The
// update's own peak is the process's peak less the anonymous memory before boot and less the
// mapped file pages of the moment the peak was reached, as sampled at each frame the screen shows.
struct MemoryFigures {
    Resident beforeBoot;
    long peak = 0;
    long filesAtPeak = 0;
    long filesAtEnd = 0;

    void Sample() {
        const Resident now = ReadResident();
        if (now.peak > peak) {
            peak = now.peak;
            filesAtPeak = now.file;
        }
        filesAtEnd = now.file;
    }
    long OwnPeak() const { return peak - beforeBoot.anon - filesAtPeak; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_bench_update DEVICE_DIR\n");
        return 2;
    }
    MemoryFigures memory;
    memory.beforeBoot = ReadResident();
    memory.Sample();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    sim::RunOptions options;
    options.onFrame = [&memory](const sim::Frame&) { memory.Sample(); };
    auto device = sim::Device::Boot(argv[1], options, &error);
    if (!device) {
        std::fprintf(stderr, "qx_bench_update: %s\n", error.c_str());
        return 2;
    }
    device->User().Add(*sim::ParseKey("y"));
    sim::RunReport report = device->Run(RunUpdateProgram);
    memory.Sample();
    device.reset();
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%lld %d %ld %ld %ld %ld %ld\n", static_cast<long long>(ns), report.finalScreen,
                memory.beforeBoot.total, memory.peak, memory.OwnPeak(),
                memory.filesAtPeak - memory.beforeBoot.file, memory.filesAtEnd - memory.beforeBoot.file);
    return report.finalScreen == 156 ? 0 : 1;
}
