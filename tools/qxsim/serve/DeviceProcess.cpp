/*
 * Runs one boot of the simulated device in a forked child, joined to the server by two pipes, one
 * for commands and one for events. The child takes command lines through LiveUser and writes what
 * happens as JSON lines from the callbacks set up in RunLiveBoot. In the server a reader thread
 * hands the event lines on; when they end it waits for the child and reports the end with an empty
 * line. One mutex guards the use of the process id, so no signal is sent once the child has been
 * reaped.
 */
#include "DeviceProcess.h"

#include "tools/qxsim/ScreenNames.h"

#include "app/Program.h"
#include "platform/Files.h"
#include "platform/Power.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "sim/BatteryDriver.h"
#include "sim/Device.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxsim {

namespace {

// The newline parts one message from the next. Dumped JSON writes a newline inside a string as an
// escape, so each event stays on one line.
bool WriteLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    return platform::WriteAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The user at the page: commands are taken as they come while the device works, and when it has
// nothing to do it waits for the next one. The server closing its end is the end of the boot.
class LiveUser : public platform::InputSource {
public:
    LiveUser(sim::Device& device, int commandFd, int eventFd)
        : m_device(device), m_commandFd(commandFd), m_eventFd(eventFd) {}

    std::optional<uint64_t> NextTimedAction() const override { return std::nullopt; }

    // Polls with a timeout of 0, so the device is not held up, and goes on until no command is
    // waiting. A card or battery command adds no input but does not end the loop.
    bool TakeDue(uint64_t, std::vector<platform::InputEvent>& events) override {
        bool taken = false;
        while (!m_closed && (LineWaiting() || Readable(0))) {
            taken |= TakeOne(events);
        }
        return taken;
    }

    // Tells the server that the device waits, then blocks in poll without a timeout. Commands that
    // only change the hardware are performed and the wait goes on, until a key or tap gives input
    // or the command pipe is closed.
    bool TakeIdle(uint64_t now, std::vector<platform::InputEvent>& events) override {
        WriteLine(m_eventFd, nlohmann::json{{"kind", "idle"}, {"time", now}}.dump());
        while (!m_closed) {
            if ((LineWaiting() || Readable(-1)) && TakeOne(events)) {
                return true;
            }
        }
        return false;
    }

private:
    // A read may bring two commands at once: the second waits here, and no poll would tell of it.
    bool LineWaiting() const { return m_pending.find('\n') != std::string::npos; }

    // A closed pipe counts as readable too: poll reports the hang-up, and the read in TakeOne then
    // gets 0 bytes and sets m_closed, which ends both loops.
    bool Readable(int timeout) {
        pollfd p{m_commandFd, POLLIN, 0};
        int n = 0;
        do {
            n = ::poll(&p, 1, timeout);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }

    // Reads what has come and performs one whole command; true when it gave the program input.
    bool TakeOne(std::vector<platform::InputEvent>& events) {
        // Reads at most once, and only when no whole line is left from before. If a read brings
        // "key y", a newline and "tap 1", the key is performed now and "tap 1" waits in m_pending
        // for its rest.
        size_t end = m_pending.find('\n');
        if (end == std::string::npos) {
            char buf[512];
            ssize_t n = ::read(m_commandFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                return false;
            }
            if (n <= 0) {
                m_closed = true;
                return false;
            }
            m_pending.append(buf, static_cast<size_t>(n));
            end = m_pending.find('\n');
            if (end == std::string::npos) {
                return false;
            }
        }
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return Perform(line, events);
    }

    bool Perform(const std::string& line, std::vector<platform::InputEvent>& events) {
        std::istringstream in(line);
        std::string verb;
        std::string arg;
        in >> verb >> arg;
        // Only keys and taps add events. For the card, the adapter and the battery the size stays
        // the same and the answer is false, so TakeIdle keeps waiting after them.
        const size_t before = events.size();
        if (verb == "key") {
            if (auto a = sim::ParseKey(arg)) {
                // The shift goes down before the key and up after it, so such a key gives four
                // events and a plain one two.
                if (a->shiftKey != 0) {
                    events.push_back({platform::InputEvent::Kind::KeyDown, a->shiftKey, {}});
                }
                events.push_back({platform::InputEvent::Kind::KeyDown, a->vk, {}});
                events.push_back({platform::InputEvent::Kind::KeyUp, a->vk, {}});
                if (a->shiftKey != 0) {
                    events.push_back({platform::InputEvent::Kind::KeyUp, a->shiftKey, {}});
                }
            }
        } else if (verb == "tap") {
            long y = 0;
            in >> y;
            POINT pt{static_cast<LONG>(std::strtol(arg.c_str(), nullptr, 10)), static_cast<LONG>(y)};
            events.push_back({platform::InputEvent::Kind::PenDown, 0, pt});
            events.push_back({platform::InputEvent::Kind::PenUp, 0, pt});
        } else if (verb == "card") {
            SetCard(arg == "in");
        } else if (verb == "ac" || verb == "battery") {
            sim::BatteryDriver& b = m_device.Hw().Battery();
            if (verb == "ac") {
                // Set takes all three values at once, so the two that the command does not name
                // are passed back as they stand.
                b.Set(arg == "1" ? AC_LINE_ONLINE : AC_LINE_OFFLINE, b.Flag(), b.Percent());
            } else {
                b.Set(b.AcLine(), b.Flag(), static_cast<BYTE>(std::strtoul(arg.c_str(), nullptr, 10)));
            }
        }
        return events.size() > before;
    }

    // The server has moved the card's folder already (it waits beside the device folder while it
    // is out, as the sweep keeps a pulled card); the device's volume follows.
    void SetCard(bool in) { platform::Session::Current().Fs().SetMounted(u"\\Storage Card", in); }

    sim::Device& m_device;
    int m_commandFd;
    int m_eventFd;
    std::string m_pending;
    bool m_closed = false;
};

// The device's debug output as events, a line each.
struct DebugSink {
    int fd;
    std::string line;
};

// stdio may hand over a piece that does not end at a line, so the rest waits in the sink for the
// next call. Returning less than the whole size would tell stdio that the write failed.
ssize_t DebugWrite(void* cookie, const char* data, size_t size) {
    auto* sink = static_cast<DebugSink*>(cookie);
    sink->line.append(data, size);
    for (size_t end; (end = sink->line.find('\n')) != std::string::npos;) {
        // Debug text may hold bytes that are not UTF-8, at which a strict dump would throw; they
        // are replaced instead.
        WriteLine(sink->fd, nlohmann::json{{"kind", "debug"}, {"text", sink->line.substr(0, end)}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        sink->line.erase(0, end + 1);
    }
    return static_cast<ssize_t>(size);
}

} // namespace

int RunLiveBoot(const BootRequest& request, int commandFd, int eventFd) {
    DebugSink sink{eventFd, {}};
    cookie_io_functions_t io{nullptr, DebugWrite, nullptr, nullptr};
    std::FILE* debug = ::fopencookie(&sink, "w", io);
    if (debug != nullptr) {
        std::setvbuf(debug, nullptr, _IOLBF, 0);
    }
    sim::RunOptions options;
    options.clock = request.clock;
    options.clockSpeed = request.clockSpeed;
    options.screensDir = request.screensDir;
    options.debugEcho = debug;
    options.onFrame = [&](const sim::Frame& f) {
        WriteLine(
            eventFd,
            nlohmann::json{{"kind", "frame"},
                           {"time", f.time},
                           {"screen", f.screenBitmap},
                           {"meaning", f.screenBitmap != 0 ? std::string(ScreenMeaning(f.screenBitmap)) : ""},
                           {"bar", f.progress},
                           {"file", f.file.filename().string()}}
                .dump());
    };
    options.onModal = [&](const sim::ModalWindow& m) {
        WriteLine(eventFd, nlohmann::json{{"kind", m.ended ? "updater-ended" : "updater-opened"},
                                          {"time", m.ended ? m.closed : m.opened},
                                          {"caption", platform::WideToUtf8(m.caption)},
                                          {"result", m.ended ? static_cast<int64_t>(m.result) : 0}}
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    std::string error;
    auto device = sim::Device::Boot(request.deviceDir, options, &error);
    if (!device) {
        WriteLine(eventFd, nlohmann::json{{"kind", "error"}, {"text", error}}.dump(
                               -1, ' ', false, nlohmann::json::error_handler_t::replace));
        return 1;
    }
    sim::BatteryDriver& battery = device->Hw().Battery();
    // Set before Run, so the program meets these values from its first step. A value the request
    // leaves out keeps what the device booted with.
    if (request.acLine || request.battery) {
        battery.Set(request.acLine ? (*request.acLine ? AC_LINE_ONLINE : AC_LINE_OFFLINE) : battery.AcLine(),
                    battery.Flag(),
                    request.battery ? static_cast<BYTE>(*request.battery) : battery.Percent());
    }
    LiveUser user(*device, commandFd, eventFd);
    device->Session().Windows().SetInput(&user);
    sim::RunReport report = device->Run(RunUpdateProgram);
    device->Screens().WriteFinal(&error);
    WriteLine(eventFd, nlohmann::json{{"kind", "end"},
                                      {"time", report.endTime},
                                      {"returned", report.returned},
                                      {"screen", report.finalScreen}}
                           .dump());
    // The device was given the debug stream, so it goes first. Closing the stream then flushes
    // into sink, which is still alive here.
    device.reset();
    if (debug != nullptr) {
        std::fclose(debug);
    }
    return 0;
}

std::unique_ptr<DeviceProcess> DeviceProcess::Start(const BootRequest& request,
                                                    std::function<void(const std::string&)> onLine,
                                                    std::string* error) {
    int commands[2];
    int events[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(events, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(commands[0]);
        ::close(commands[1]);
        return nullptr;
    }
    // Taken before the fork for the child to compare. If the server ended before the child's
    // prctl, no death signal would come, but getppid already gives another process and the child
    // leaves.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("cannot start the device: ") + std::strerror(errno);
        for (int fd : {commands[0], commands[1], events[0], events[1]}) {
            ::close(fd);
        }
        return nullptr;
    }
    if (pid == 0) {
        // The device goes with the server, however the server ends; it keeps none of the server's
        // sockets, so a connection the server closes is closed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::dup2(commands[0], 3);
        ::dup2(events[1], 4);
        ::close_range(5, ~0U, 0);
        std::fflush(nullptr);
        ::_exit(RunLiveBoot(request, 3, 4));
    }
    ::close(commands[0]);
    ::close(events[1]);
    std::unique_ptr<DeviceProcess> p(new DeviceProcess);
    p->m_pid = pid;
    p->m_commands.emplace(commands[1]);
    const int readFd = events[0];
    // The thread uses the plain pointer; this holds because Cut joins the thread before the object
    // goes.
    DeviceProcess* self = p.get();
    p->m_reader = std::thread([self, readFd, onLine = std::move(onLine)] {
        platform::HostFd in(readFd);
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(in.Get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                // An empty line is not passed on, since onLine takes it as the sign that the
                // process has ended.
                if (end > 0) {
                    onLine(pending.substr(0, end));
                }
                pending.erase(0, end + 1);
            }
        }
        // Waited for without reaping first, so that no signal can reach another process that
        // took the id.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(self->m_pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        {
            // Set while the process is dead but not yet reaped, so its id is still taken. Cut and
            // Pause look at m_ended under the same mutex and send no signal after this point.
            std::lock_guard<std::mutex> hold(self->m_mutex);
            self->m_ended = true;
        }
        int status = 0;
        while (::waitpid(self->m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        onLine("");
    });
    return p;
}

DeviceProcess::~DeviceProcess() {
    Cut();
}

// False once the process has ended or Cut has dropped the pipe. True means that the line was
// written, not that the device has acted on it.
bool DeviceProcess::Send(const std::string& command) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended || !m_commands) {
        return false;
    }
    std::string text = command + "\n";
    return platform::WriteAll(m_commands->Get(),
                              std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void DeviceProcess::Cut() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_ended) {
            ::kill(m_pid, SIGKILL);
        }
        m_commands.reset();
    }
    // The mutex is released by now: the reader needs it to set m_ended, and joining with it held
    // would never return. The reader may call onLine during this wait, so the caller must hold no
    // lock that onLine takes.
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

// A held process can still be cut, as SIGKILL also ends a stopped one.
void DeviceProcess::Pause(bool paused) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_ended) {
        ::kill(m_pid, paused ? SIGSTOP : SIGCONT);
    }
}

} // namespace qxsim
