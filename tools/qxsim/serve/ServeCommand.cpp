#include "LiveServer.h"
#include "tools/qxsim/Commands.h"
#include "tools/qxsim/ScratchFolder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qxsim {

namespace {

void OpenBrowser(const std::string& url) {
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::fprintf(stderr, "qxsim: serve: cannot start the browser (xdg-open); open %s\n", url.c_str());
        return;
    }
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
}

} // namespace

int ServeCommand(const ServeArgs& args) {
    ServeOptions options;
    options.deviceDir = args.dir;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.deviceDir / "nand.img", ec)) {
        return Fail("serve: no device folder at " + args.dir);
    }
    if (args.port) {
        char* end = nullptr;
        const long port = std::strtol(args.port->c_str(), &end, 10);
        if (args.port->empty() || *end != '\0' || port < 1 || port > 65535) {
            return Fail("serve: --port needs a port number from 1 to 65535");
        }
        options.port = static_cast<int>(port);
    }
    if (args.host) {
        if (args.host->empty()) {
            return Fail("serve: --host needs an address");
        }
        // The server answers only requests made to the address it serves: an address of every
        // interface names none that a browser would ask for.
        if (*args.host == "0.0.0.0" || *args.host == "::") {
            return Fail("serve: --host needs the one address the page is opened on, not " + *args.host);
        }
        options.host = *args.host;
    }
    if (args.realtime) {
        options.clock = platform::Clock::Mode::Real;
    }
    std::string error;
    ScratchFolder frames; // the boots' frames, gone when the server stops
    if (!frames.Make("qxsim-serve", &error)) {
        return Fail("serve: " + error);
    }
    options.framesDir = frames.Path();

    // Ctrl-C and SIGTERM are taken by one thread that stops the server; every other thread,
    // the server's and the device's, leaves them alone. A device that went away is not a reason
    // for the server to end.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1); // the server's own word to the thread that it has stopped
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    LiveServer server(options);
    if (!server.Bind(&error)) {
        return Fail("serve: " + error);
    }
    const std::string url =
        "http://" + (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) +
        ":" + std::to_string(server.Port()) + "/";
    if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost") {
        std::fprintf(stderr,
                     "qxsim: serve: listening on %s, not on loopback only: anyone who can reach this address "
                     "can drive the device\n",
                     options.host.c_str());
    }
    std::printf("qxsim serve: %s on %s (Ctrl-C stops it)\n", args.dir.c_str(), url.c_str());
    std::fflush(stdout);
    if (args.open) {
        OpenBrowser(url);
    }
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal != SIGUSR1) {
            std::printf("qxsim serve: stopping; the device is left as a power cut leaves it\n");
            std::fflush(stdout);
        }
        server.Stop();
    });
    const bool served = server.Serve(&error);
    server.Stop();
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    if (!served) {
        return Fail("serve: " + error, kExitFailure);
    }
    return kExitOk;
}

} // namespace qxsim
