/*
 * Keeps the run's options and hands out what the benchmarks share: the card's size, two device
 * folders and a booted device. SetOptions has to come before the first call of SampleDevice or
 * SignedSampleDevice, since each builds its folder once from the options of that moment and then
 * keeps returning the same path. The signed device starts as a copy of the plain one, so asking
 * for it makes both.
 */
#include "bench/Bench.h"

#include "sim/DeviceSettings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qxbench {

namespace {

BenchOptions g_options;

} // namespace

const BenchOptions& Options() {
    return g_options;
}

void SetOptions(const BenchOptions& options) {
    g_options = options;
}

SampleCard Card() {
    SampleCard card;
    if (g_options.dicMb != 0) {
        card.dicBytes = g_options.dicMb << 20;
    }
    if (g_options.dicFiles != 0) {
        card.dicFiles = g_options.dicFiles;
    }
    // Comes last, so the small card wins over sizes given in the options: 20 files of 3000 bytes,
    // 60000 in all.
    if (g_options.small) {
        card.dicFiles = 20;
        card.dicBytes = 20 * 3000;
    }
    return card;
}

const std::filesystem::path& SampleDevice() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = g_options.workDir / "sample";
        // Made in a process of its own: the packages are built in memory, and a process started
        // from this one (the full update) counts this one's peak memory as its own.
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                MakeSampleDevice(d, Card());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qx_bench: %s\n", e.what());
                // _Exit skips the exit handlers and static destructors, which are the parent's
                // business, and leaves stdio buffers copied from it unflushed.
                std::_Exit(1);
            }
            std::_Exit(0);
        }
        int status = 0;
        // An exception cannot cross to the parent, so the child's exit status carries the failure.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("cannot make the sample device");
        }
        return d;
    }();
    return dir;
}

const std::filesystem::path& SignedSampleDevice() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = g_options.workDir / "signed-sample";
        std::filesystem::copy(SampleDevice(), d, std::filesystem::copy_options::recursive);
        TrustAndSignSampleDevice(d);
        return d;
    }();
    return dir;
}

Booted::Booted(const std::filesystem::path& dir) {
    std::string error;
    std::optional<sim::DeviceSettings> settings = sim::DeviceSettings::Load(dir, &error);
    if (!settings) {
        throw std::runtime_error(error);
    }
    m_session = std::make_unique<platform::Session>(settings->BootConfigFor(dir));
    m_hardware = std::make_unique<sim::Hardware>(*m_session, dir, *settings);
}

Booted::~Booted() {
    // The hardware was built on *m_session, so it goes before the session does.
    m_hardware.reset();
    m_session.reset();
}

} // namespace qxbench
