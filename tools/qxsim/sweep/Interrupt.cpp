#include "tools/qxsim/sweep/Interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxsim::sweep {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_signal = 0;
// The sweep's own process: a child forked while the guard lives inherits the handler, and must die
// of the signal instead.
pid_t g_owner = 0;
struct sigaction g_before[std::size(kSignals)];

void OnSignal(int sig) {
    if (getpid() != g_owner) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_signal = sig;
}

} // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    g_owner = getpid();
    struct sigaction on {};
    on.sa_handler = OnSignal;
    sigemptyset(&on.sa_mask);
    // No SA_RESTART: the sweep's wait for its cases returns at once to look at the flag.
    on.sa_flags = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &on, &g_before[i]);
    }
    // Processes of a killed case that outlive it come to this process, which waits for them before
    // removing their folders.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

InterruptGuard::~InterruptGuard() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &g_before[i], nullptr);
    }
    g_owner = 0;
}

int Interrupted() {
    return g_signal;
}

int StoppedBySignal() {
    std::fprintf(stderr, "sweep: stopped by signal %d; the cases running were ended and the copies removed\n",
                 static_cast<int>(g_signal));
    return 128 + g_signal;
}

pid_t WaitChild(pid_t pid, int* status) {
    pid_t got = 0;
    do {
        got = waitpid(pid, status, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

void EndCases(const std::vector<pid_t>& groups) {
    for (pid_t group : groups) {
        kill(-group, SIGKILL);
    }
    // Every child, and every process of theirs that the subreaper took in, until none is left.
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

bool InCaseProcesses(size_t count, unsigned jobs, const std::function<void(size_t, unsigned)>& body,
                     const std::function<void(size_t)>& done) {
    struct Running {
        size_t i;
        unsigned worker;
    };
    std::map<pid_t, Running> running;
    std::vector<unsigned> free;
    for (unsigned w = jobs; w > 0; --w) {
        free.push_back(w - 1);
    }
    size_t next = 0;
    while ((next < count || !running.empty()) && Interrupted() == 0) {
        while (!free.empty() && next < count && Interrupted() == 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            const unsigned worker = free.back();
            pid_t pid = fork();
            if (pid < 0) {
                break;
            }
            if (pid == 0) {
                // A group of its own, which a stopped sweep kills whole: the case and its runs.
                setpgid(0, 0);
                int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                alarm(1200);
                body(next, worker);
                _exit(0);
            }
            setpgid(pid, pid);
            free.pop_back();
            running[pid] = {next++, worker};
        }
        if (running.empty()) {
            break;
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (Interrupted() != 0) {
            break;
        }
        auto it = running.find(pid);
        if (pid <= 0 || it == running.end()) {
            continue;
        }
        const Running ended = it->second;
        running.erase(it);
        free.push_back(ended.worker);
        done(ended.i);
    }
    if (Interrupted() != 0) {
        std::vector<pid_t> groups;
        for (const auto& [group, r] : running) {
            groups.push_back(group);
        }
        EndCases(groups);
        return false;
    }
    return true;
}

} // namespace qxsim::sweep
