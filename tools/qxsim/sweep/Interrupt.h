// Ctrl-C, SIGTERM and SIGHUP while the sweep runs: a sweep is stopped by them (a terminal, a batch
// engine ending a job), and must not leave its copies of the device in the host's temporary folder.
// While an InterruptGuard lives, the signal only sets a flag in the sweep's own process; the sweep
// stops making cases, kills the ones running with every process they made, removes its copies and
// exits with 128 + the signal's number. A process forked for a case or a run dies of the signal as
// it would without the guard.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace qxsim::sweep {

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The signal that came while a guard lived, or 0.
int Interrupted();
// The exit status of a sweep stopped by a signal, with its one line said on stderr.
int StoppedBySignal();

// waitpid for one child that goes on waiting when a signal comes.
pid_t WaitChild(pid_t pid, int* status);
// Kills every process of the case processes `groups` (each the leader of its process group) and
// waits until each of them, and whatever they forked, has ended.
void EndCases(const std::vector<pid_t>& groups);

// Runs `body(i, worker)` for every i below `count`, each in a case process of its own (the leader
// of a process group of its own, its output thrown away), `jobs` at a time; `done(i)` in this
// process as each ends. `worker`, below `jobs`, is that of no other process running at the same
// time: a folder named by it is the process's alone while it runs. A signal stops it: no more are
// made, those running are ended (EndCases), and it returns false. A process that cannot be made is
// not: `done` is not called for it.
bool InCaseProcesses(size_t count, unsigned jobs, const std::function<void(size_t, unsigned)>& body,
                     const std::function<void(size_t)>& done);

} // namespace qxsim::sweep
