// One full update on a device folder, as `qxsim run DIR --key y` does it, in a process of its own so
// that the benchmark can take its peak memory. Prints the wall time in nanoseconds and the final
// screen; exit 0 when the update completed (screen 156).
#include "app/Program.h"
#include "sim/Device.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_bench_update DEVICE_DIR\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    auto device = sim::Device::Boot(argv[1], sim::RunOptions{}, &error);
    if (!device) {
        std::fprintf(stderr, "qx_bench_update: %s\n", error.c_str());
        return 2;
    }
    device->User().Add(*sim::ParseKey("y"));
    sim::RunReport report = device->Run(RunUpdateProgram);
    device.reset();
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%lld %d\n", static_cast<long long>(ns), report.finalScreen);
    return report.finalScreen == 156 ? 0 : 1;
}
