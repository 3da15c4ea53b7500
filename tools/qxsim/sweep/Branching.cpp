/*
 * Hooks the run's fault layer to note a digest for each cut of the operations that write, and
 * brings the list back to the caller. The begin hook takes the states before and torn, the end
 * hook the state after; the cut hook acts only in a forked child, which sends its digest up a
 * pipe. They share one Branch, whose digest has to follow the folder's changes. The finish hook
 * writes tab-separated lines to a file beside the folder, which RunBranching parses and deletes.
 */
#include "tools/qxsim/sweep/Branching.h"

#include "tools/qxsim/sweep/CaseList.h"
#include "tools/qxsim/sweep/StateDigest.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// What the hooks keep in the run's process.
struct Branch {
    // Follows the folder operation by operation; what a forked child changes in it stays in the
    // child's copy.
    StateDigest digest;
    std::string start;
    std::vector<CutState> cuts;
    // Once set, no further digest is taken, but the run itself goes on.
    std::string error;
    bool torn = false; // in the process forked to tear an operation
    int answer = -1;   // there: where its digest goes
};

// Beside the folder, not in it: /t/branched gives /t/branched.cuts. A trailing slash on `dir`
// would make filename() empty and put the file inside.
fs::path CutsFile(const fs::path& dir) {
    return dir.parent_path() / (dir.filename().string() + ".cuts");
}

// In the forked process: the digest of what the tear left, then the end a cut makes.
[[noreturn]] void Answer(Branch& b, const sim::Operation& op) {
    // The "! " marks an error, which Tear tells from a digest by the first character.
    std::string error;
    std::string answer = b.digest.Changed(op, &error) ? b.digest.Digest() : "! " + error;
    size_t done = 0;
    while (done < answer.size()) {
        ssize_t n = ::write(b.answer, answer.data() + done, answer.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::_exit(0);
}

// Tears `op` at `cut` in a forked process and puts back what it changed; the state it left.
std::optional<std::string> Tear(Branch& b, const sim::Operation& op, const sim::Fault& cut, bool& inBranch) {
    // Saved before the fork, because the child tears the files of this same folder.
    std::optional<StateDigest::Saved> saved = b.digest.Save(op, &b.error);
    if (!saved) {
        return std::nullopt;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        b.error = "cannot make a pipe for a torn branch";
        return std::nullopt;
    }
    // Empties the buffers, or the child would inherit pending text and could print it a second
    // time.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        b.error = "cannot fork a torn branch";
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // In the begin hook, inBranch makes the child return the cut to the layer; the tear then
        // leads to onCut and Answer, which ends the child.
        b.torn = true;
        b.answer = fds[1];
        inBranch = true;
        return std::nullopt;
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n = 0;
    // Ends only when every write end is closed, hence the close of fds[1] above; reading comes
    // before waitpid so that the child cannot block on a full pipe.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Put back before the answer is judged, so that the tear of a failed branch is undone too.
    if (!StateDigest::Restore(*saved, &b.error)) {
        return std::nullopt;
    }
    if (answer.empty() || answer[0] == '!') {
        b.error =
            answer.empty() ? "a torn branch of " + sim::CaseId(cut) + " gave no digest" : answer.substr(2);
        return std::nullopt;
    }
    return answer;
}

} // namespace

std::string CutLine(const CutState& c) {
    return sim::CaseId(c.cut) + '\t' + c.state;
}

bool ParseCutLine(const std::string& line, CutState& out) {
    const size_t tab = line.find('\t');
    std::optional<sim::Fault> f = sim::ParseCaseId(line.substr(0, tab));
    if (!f || tab == std::string::npos) {
        return false;
    }
    out = {*f, line.substr(tab + 1)};
    return true;
}

BranchedRun RunBranching(const fs::path& dir, const std::function<void()>& program) {
    auto b = std::make_shared<Branch>();
    const fs::path file = CutsFile(dir);
    RunHooks hooks;
    hooks.prepare = [b, dir](sim::FaultLayer& layer) {
        if (!b->digest.Load(dir, &b->error)) {
            return;
        }
        b->start = b->digest.Digest();
        layer.onBegin = [b](const sim::Operation& op) -> std::optional<sim::Fault> {
            if (b->torn) {
                // Nothing of the program runs after a tear: a safety net, should a driver not end it.
                return sim::Fault{sim::FaultAction::Cut, op.index, sim::CutMode::Before};
            }
            if (!b->error.empty() || sim::IsRead(op.kind)) {
                return std::nullopt;
            }
            // Cuts takes a trace, so a trace of one gives this operation's cuts; After is left to
            // onEnd, once the operation is made.
            const std::vector<sim::Operation> one{op};
            for (const TraceFault& c : Cuts(one)) {
                if (c.fault.mode == sim::CutMode::Before) {
                    b->cuts.push_back({c.fault, b->digest.Digest()});
                } else if (c.fault.mode == sim::CutMode::Torn) {
                    bool inBranch = false;
                    std::optional<std::string> state = Tear(*b, op, c.fault, inBranch);
                    if (inBranch) {
                        return c.fault;
                    }
                    if (!state) {
                        return std::nullopt;
                    }
                    b->cuts.push_back({c.fault, *state});
                }
            }
            return std::nullopt;
        };
        layer.onEnd = [b](const sim::Operation& op) {
            if (b->torn) {
                return true;
            }
            if (!b->error.empty() || sim::IsRead(op.kind)) {
                return false;
            }
            // Changed has to come before Digest; the next operation's Before state relies on it as
            // well.
            if (b->digest.Changed(op, &b->error)) {
                b->cuts.push_back(
                    {{sim::FaultAction::Cut, op.index, sim::CutMode::After}, b->digest.Digest()});
            }
            return false;
        };
        layer.onCut = [b](const sim::Operation& op) {
            if (b->torn) {
                Answer(*b, op);
            }
        };
    };
    hooks.finish = [b, file] {
        std::ofstream out(file);
        out << "start\t" << b->start << '\n';
        for (const CutState& c : b->cuts) {
            out << CutLine(c) << '\n';
        }
        if (!b->error.empty()) {
            out << "error\t" << b->error << '\n';
        }
        return static_cast<bool>(out.flush());
    };
    BranchedRun r;
    r.run = RunWithFaults(dir, {}, true, program, true, &hooks);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "start") {
            r.start = value;
        } else if (key == "error") {
            r.error = value;
        } else if (CutState c; ParseCutLine(line, c)) {
            r.cuts.push_back(c);
        }
    }
    in.close();
    std::error_code ec;
    fs::remove(file, ec);
    // An error from the hooks is kept as the more exact one; this covers a run that failed or was
    // cut without leaving one.
    if (r.error.empty() && (!r.run.ok || r.run.cut)) {
        r.error = "the run that branches did not end";
    }
    return r;
}

} // namespace qxsim::sweep
