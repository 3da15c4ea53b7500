/*
 * Serves one simulated device over HTTP: it boots the device, turns the page's requests into
 * commands for it, and keeps what happens as one growing list of events that watchers read from
 * /events. Requests run on the server's pool threads, and the device's lines arrive on its reader
 * thread. m_deviceMutex orders the changes to the device and its card, m_bootMutex lets one boot
 * at a time run inside this process, and m_mutex guards the events and the shown state. Where they
 * nest, they are taken in that order. Bind comes before Serve, and Stop ends both the watchers and
 * the device.
 */
#include "LiveServer.h"

#include "ServeAssets.h"
#include "platform/Power.h"
#include "sim/DeviceSettings.h"
#include "sim/ScriptedUser.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxsim/CardFolder.h"
#include "tools/qxsim/PlanPrediction.h"
#include "tools/qxsim/SampleCard.h"
#include "tools/qxsim/ScreenNames.h"
#include "tools/qxsim/sweep/CaseRunner.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace qxsim {

namespace {

using nlohmann::json;

constexpr size_t kMaxBody = 4096; // the largest change the page sends is a few dozen bytes
constexpr int kMaxClients = 64;   // watchers at once, each holding one connection for its events
// A package of the user's for the card, sent as its bytes: at most as large as the largest package
// the device takes, the OS package (its boot block and the 31 MB image).
constexpr size_t kMaxUpload = qxpkg::kOsPackageSize;
// ChangeAllowed picks the rules for a body by this path and Routes registers the upload under it.
// With two spellings a package would be held to the small limit of a JSON change.
constexpr const char* kUploadPath = "/api/put";
constexpr unsigned kMaxClockSpeed = 100; // beyond it, "as fast as it goes" is the clock to choose

// The cards the page offers for the slot: the card command's sample packages as its options make
// them, and a card with none.
struct CardKind {
    const char* name;
    const char* title;
    std::optional<std::string> only;   // the card command's --only
    std::optional<std::string> damage; // its --damage
};
// The page sends the name back as "kind". Neither "newer" nor "none" sets an option, so the
// card-kind handler tells "none" apart by its name and removes the packages instead of making
// them.
const std::array<CardKind, 10> kCardKinds = {{
    {"newer", "every package one step newer", {}, {}},
    {"mcu", "a newer MCU firmware, the others as they are", "mcu", {}},
    {"diag", "a newer DIAG image, the others as they are", "diag", {}},
    {"os", "a newer OS image, the others as they are", "os", {}},
    {"dic", "newer dictionary data, the others as they are", "dic", {}},
    {"damaged-mcu", "every package newer, the MCU firmware damaged", {}, "mcu"},
    {"damaged-diag", "every package newer, the DIAG image damaged", {}, "diag"},
    {"damaged-os", "every package newer, the OS image damaged", {}, "os"},
    {"damaged-dic", "every package newer, the dictionary data damaged", {}, "dic"},
    {"none", "no packages", {}, {}},
}};

// Paths and error texts may hold bytes that are not UTF-8; a strict dump would throw on them, so
// they are replaced.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Answer(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Dump(json{{"error", message}}), "application/json");
}

std::string ClockName(platform::Clock::Mode mode) {
    return mode == platform::Clock::Mode::Real ? "real" : "fast";
}

// Real at speed 5 gives "real x5", real at speed 1 gives "real", and the virtual clock gives
// "fast".
std::string ClockText(platform::Clock::Mode mode, unsigned speed) {
    return mode == platform::Clock::Mode::Real && speed > 1 ? "real x" + std::to_string(speed)
                                                            : ClockName(mode);
}

// A key as the page names it: only the names the run command takes.
bool KeyName(const std::string& name) {
    // The name becomes part of a command line, where a blank or a newline would split it. The
    // pattern lets neither through, and ParseKey then decides whether the name is a key.
    static const std::regex kName("[a-z0-9+]{1,16}");
    return std::regex_match(name, kName) && sim::ParseKey(name).has_value();
}

} // namespace

// Settings that cannot be read leave the size, the adapter and the battery at the members'
// defaults; the constructor does not fail.
LiveServer::LiveServer(ServeOptions options)
    : m_options(std::move(options)), m_server(std::make_unique<httplib::Server>()) {
    std::string error;
    if (auto settings = sim::DeviceSettings::Load(m_options.deviceDir, &error)) {
        m_width = settings->screenWidth;
        m_height = settings->screenHeight;
        if (settings->acLine == AC_LINE_ONLINE || settings->acLine == AC_LINE_OFFLINE) {
            m_deviceAcLine = settings->acLine == AC_LINE_ONLINE;
        }
        if (settings->batteryPercent <= 100) {
            m_deviceBattery = settings->batteryPercent;
        }
    }
    Routes();
}

LiveServer::~LiveServer() {
    Stop();
}

// The lock is taken before the port is opened, so a folder that cannot be locked is refused before
// anyone can connect. HostAllowed compares with m_port, which is set last, so requests may be
// served only after this has succeeded.
bool LiveServer::Bind(std::string* error) {
    m_lock = DeviceLock::Take(m_options.deviceDir, DeviceLock::Mode::Exclusive, error);
    if (!m_lock) {
        return false;
    }
    // A connection holds its pool thread as long as it lasts, and a watcher's lasts until it
    // leaves, so the number of threads limits watchers and other requests together.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kMaxClients); };
    // Every body but a package's is held to kMaxBody by its length before it is read.
    m_server->set_payload_max_length(kMaxUpload);
    m_server->set_keep_alive_max_count(100);
    m_server->set_keep_alive_timeout(1); // an idle connection does not hold up Ctrl-C for long
    const int port = m_options.port == 0
                         ? m_server->bind_to_any_port(m_options.host)
                         : (m_server->bind_to_port(m_options.host, m_options.port) ? m_options.port : -1);
    if (port <= 0) {
        *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                 " (the port is in use, or the address is not this machine's)";
        return false;
    }
    m_port = port;
    return true;
}

// Boots first and then blocks in listen_after_bind until the server stops. A false from there
// counts as an error only if Stop has not been called.
bool LiveServer::Serve(std::string* error) {
    {
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        Boot();
    }
    if (!m_server->listen_after_bind()) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_stopping) {
            *error = "the server stopped listening";
            return false;
        }
    }
    return true;
}

// The order matters. The flag and the notice wake the watchers, which could otherwise sleep up to
// ten seconds; then the server stops, and only then does the device go. m_mutex is free again
// while the device is cut, because its reader thread takes it to report the end.
void LiveServer::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    std::lock_guard<std::mutex> hold(m_deviceMutex);
    m_device.reset();
    // A card pulled from the page goes back into the slot: it waited outside the device folder.
    if (m_cardPulled) {
        sweep::PutCardBack(m_options.deviceDir);
        m_cardPulled = false;
    }
}

bool LiveServer::HostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string port = ":" + std::to_string(m_port);
    if (host == m_options.host + port || host == "[" + m_options.host + "]" + port) {
        return true;
    }
    // A loopback server is also reached by the machine's own name for loopback.
    return (m_options.host == "127.0.0.1" || m_options.host == "::1") && host == "localhost" + port;
}

bool LiveServer::ChangeAllowed(const httplib::Request& req, httplib::Response& res) const {
    // Only the server's own page changes the device: a JSON body or a package's bytes (another
    // site's form can send neither without the browser asking first, which this server never
    // allows) and, when the browser names the page's origin, this server's own.
    const std::string origin = req.get_header_value("Origin");
    // A request without an Origin, as from a command-line client, goes on. The Host it is compared
    // with has already passed HostAllowed.
    if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        Answer(res, 403, "a page of another origin cannot change the device");
        return false;
    }
    // The body's length is judged before the body is read; a body without one could be any size.
    const bool upload = req.path == kUploadPath;
    const std::string length = req.get_header_value("Content-Length");
    // A chunked body tells no length. Only the upload may come that way, as its handler counts the
    // bytes while it reads them.
    if (!upload && req.has_header("Transfer-Encoding")) {
        Answer(res, 411, "a change is sent with its length");
        res.set_header("Connection", "close");
        return false;
    }
    // Fifteen digits fit well into 64 bits, so strtoull cannot overflow; a longer number is
    // refused as too large without being converted.
    if (!length.empty() &&
        (length.size() > 15 || length.find_first_not_of("0123456789") != std::string::npos ||
         std::strtoull(length.c_str(), nullptr, 10) > (upload ? kMaxUpload : kMaxBody))) {
        Answer(res, 413,
               upload ? "a package is at most " + std::to_string(kMaxUpload) + " bytes"
                      : "a change is a small body");
        res.set_header("Connection", "close");
        return false;
    }
    const char* type = upload ? "application/octet-stream" : "application/json";
    // Only the beginning is compared, so "application/json; charset=utf-8" passes too.
    if (req.get_header_value("Content-Type").rfind(type, 0) != 0) {
        Answer(res, 415, std::string(upload ? "a package is sent as " : "a change is sent as ") + type);
        return false;
    }
    return true;
}

// Keeps the value for later boots, as Boot copies it into its request, and tells a running device
// at once. With the device off only the first happens, and the event is published either way.
// m_mutex is let go before Publish, which takes it itself.
template <class T>
void LiveServer::SetHardware(std::optional<T>& setting, T value, const std::string& command,
                             const std::string& action) {
    std::lock_guard<std::mutex> hold(m_deviceMutex);
    {
        std::lock_guard<std::mutex> state(m_mutex);
        setting = value;
    }
    if (m_device) {
        m_device->Send(command);
    }
    Publish("user", Dump(json{{"action", action}}));
}

// The number given as seq is the event's own index in m_events, which holds because size and
// push_back share one lock; /events sends the same number as the event's id. A payload that is no
// JSON object is dropped. The caller must not hold m_mutex.
void LiveServer::Publish(std::string kind, const std::string& payload) {
    json event = json::parse(payload, nullptr, false);
    if (!event.is_object()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        event["kind"] = std::move(kind);
        event["boot"] = m_boot;
        event["seq"] = m_events.size();
        m_events.push_back(Dump(event));
    }
    m_changed.notify_all();
}

// Runs on the reader thread of the device process, also while another thread waits in Cut with
// m_deviceMutex held. It therefore takes m_mutex alone; asking for m_deviceMutex here would block
// both.
void LiveServer::OnDeviceLine(uint64_t boot, const std::string& line) {
    if (line.empty()) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (boot == m_boot) {
                m_running = false;
            }
        }
        Publish("stopped", "{}");
        return;
    }
    json event = json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("kind") || !event["kind"].is_string()) {
        return;
    }
    const std::string kind = event["kind"];
    if (kind == "frame") {
        std::lock_guard<std::mutex> hold(m_mutex);
        const uint64_t index = m_frameCount++;
        const std::string file = event.value("file", "");
        if (!file.empty()) {
            // Frame 0 of boot 2 becomes "/frame/2/0.png". The page gets this address in place of
            // the file's name, and the path stays in m_frames, where frames of earlier boots can
            // still be found.
            m_frames[{boot, index}] = m_options.framesDir / ("boot-" + std::to_string(boot)) / file;
            event["url"] = "/frame/" + std::to_string(boot) + "/" + std::to_string(index) + ".png";
        }
        event.erase("file");
        event["frame"] = index;
        m_lastScreen = event.value("screen", 0);
        m_lastBar = event.value("bar", -1);
    }
    Publish(kind, Dump(event));
}

// The caller holds m_deviceMutex and has already ended the old process. Its reader is then joined,
// so no late line of it is published under the new number, which Publish takes from m_boot.
void LiveServer::Boot() {
    uint64_t boot = 0;
    BootRequest request;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        boot = ++m_boot;
        m_frameCount = 0;
        m_running = true;
        m_paused = false;
        m_lastScreen = 0;
        m_lastBar = -1;
        request.acLine = m_acLine;
        request.battery = m_battery;
        request.clock = m_options.clock;
        request.clockSpeed = m_options.clockSpeed;
    }
    request.deviceDir = m_options.deviceDir;
    request.screensDir = m_options.framesDir / ("boot-" + std::to_string(boot));
    std::error_code ec;
    std::filesystem::create_directories(request.screensDir, ec);
    // Published before the process starts, so that it stands ahead of each line the new device
    // sends.
    Publish("boot", Dump(json{{"clock", ClockText(request.clock, request.clockSpeed)}}));
    std::string error;
    m_device = DeviceProcess::Start(
        request, [this, boot](const std::string& line) { OnDeviceLine(boot, line); }, &error);
    // Without a process there is no reader to report an end, so the running mark is taken back
    // here.
    if (!m_device) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_running = false;
        }
        Publish("error", Dump(json{{"text", error}}));
    }
}

// The function passed in does the change itself; it is given the package folder and the name
// prefix of the installed versions. m_deviceMutex is held throughout, so the card cannot be pulled
// nor the device rebooted from the page in between. A running device is sent no command.
void LiveServer::ChangeCard(const std::string& action, httplib::Response& res,
                            const std::function<bool(const std::filesystem::path&, const std::string&,
                                                     std::vector<std::string>&, std::string*)>& change) {
    // As a person with the card in hand: the device, if it runs, sees the new packages when it next
    // looks, and what it had open it reads as the card now has it.
    std::lock_guard<std::mutex> hold(m_deviceMutex);
    if (m_cardPulled) {
        Answer(res, 409, "the card is out of the slot; put it back first");
        return;
    }
    std::vector<std::string> report;
    std::string error;
    bool changed = false;
    {
        // The device's versions and its card folder are read on a copy of the folder, booted here.
        std::lock_guard<std::mutex> one(m_bootMutex);
        // Each step runs only if the one before it worked, so installed is set wherever folder is.
        // If one fails, error is what the page is told.
        auto installed = ReadInstalled(m_options.deviceDir, &error);
        auto folder = installed ? MakePackageFolder(m_options.deviceDir, *installed, &error) : std::nullopt;
        changed = folder && change(*folder, installed->pkgPrefix, report, &error);
    }
    if (!changed) {
        Answer(res, 409, error);
        return;
    }
    Publish("card", Dump(json{{"action", action}, {"report", report}}));
}

std::string LiveServer::StateJson() {
    std::error_code ec;
    // The card's folder is looked at before m_mutex is taken, so a slow disk does not hold up the
    // device's reader.
    const bool card = std::filesystem::is_directory(m_options.deviceDir / "card", ec);
    std::lock_guard<std::mutex> hold(m_mutex);
    json state{{"device", m_options.deviceDir.string()},
               {"boot", m_boot},
               {"running", m_running},
               {"paused", m_paused},
               {"clock", ClockName(m_options.clock)},
               {"speed", m_options.clockSpeed},
               {"card", card},
               {"screen", m_lastScreen},
               {"bar", m_lastBar},
               {"frames", m_frameCount},
               {"width", m_width},
               {"height", m_height},
               {"events", m_events.size()}};
    // What the page set, or else what the device boots with.
    const std::optional<bool> ac = m_acLine ? m_acLine : m_deviceAcLine;
    const std::optional<int> battery = m_battery ? m_battery : m_deviceBattery;
    state["ac"] = ac ? json(*ac) : json(nullptr);
    state["battery"] = battery ? json(*battery) : json(nullptr);
    json kinds = json::array();
    for (const CardKind& k : kCardKinds) {
        kinds.push_back({{"name", k.name}, {"title", k.title}});
    }
    state["cardKinds"] = std::move(kinds);
    json packages = json::array();
    for (size_t i = 0; i < kPackageFiles.size(); ++i) {
        packages.push_back({{"name", kPackageFiles[i]}, {"title", kPackageTitles[i]}});
    }
    state["packages"] = std::move(packages);
    state["maxPackage"] = kMaxUpload;
    return Dump(state);
}

void LiveServer::Routes() {
    httplib::Server& s = *m_server;
    // Runs ahead of the routes, so no handler has to judge the address or the kind of body itself.
    // Handled ends the request with the answer already set; Unhandled lets it go on to its route.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!HostAllowed(req)) {
            Answer(res, 403, "this server answers only to its own address");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && !ChangeAllowed(req, res)) {
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Called for the refusals of the handlers as well, whose own message must stay; only an
        // answer without a body gets this general one.
        if (res.body.empty()) {
            res.set_content(
                Dump(json{{"error", "request refused with status " + std::to_string(res.status)}}),
                "application/json");
        }
    });
    s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // The page and its frames come from this server alone; nothing is framed by another site.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        // Boot and frame numbers are counted per run of the server, so another run may give the
        // same frame address to another picture.
        res.set_header("Cache-Control", "no-store");
    });
    for (const Asset& a : Assets()) {
        // The handler keeps a reference, so the assets must live as long as the server does.
        s.Get(a.path, [&a](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(a.body), a.type);
        });
    }
    s.Get("/plan", [this](const httplib::Request&, httplib::Response& res) {
        // What the tool would do with the card in the slot, foreseen on a copy of the device
        // folder; one at a time (a plan boots the copy in this process).
        std::lock_guard<std::mutex> one(m_bootMutex);
        // m_deviceMutex is not taken, so keys and taps still reach a running device while the plan
        // is made.
        Plan plan;
        std::string error;
        if (!MakePlan(m_options.deviceDir, plan, &error)) {
            Answer(res, 409, error);
            return;
        }
        json packages = json::array();
        for (size_t i = 0; i < kPackageCount; ++i) {
            const PackagePlan& p = plan.packages[i];
            packages.push_back({{"component", kComponentKinds[i]},
                                {"title", kComponentTitles[i]},
                                {"path", p.path},
                                {"found", p.found},
                                {"version", p.version},
                                {"update", p.update}});
        }
        res.set_content(Dump(json{{"card", plan.card},
                                  {"packages", packages},
                                  {"finalScreen", plan.run.finalScreen},
                                  {"meaning", std::string(ScreenMeaning(plan.run.finalScreen))},
                                  {"problems", plan.problems}}),
                        "application/json");
    });
    s.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(StateJson(), "application/json");
    });
    // At most nine digits each, so stoull cannot overflow. The numbers only look up m_frames; no
    // part of the address becomes a path.
    s.Get(R"(/frame/(\d{1,9})/(\d{1,9})\.png)", [this](const httplib::Request& req, httplib::Response& res) {
        std::filesystem::path file;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            auto it = m_frames.find({std::stoull(req.matches[1]), std::stoull(req.matches[2])});
            if (it != m_frames.end()) {
                file = it->second;
            }
        }
        std::ifstream in(file, std::ios::binary);
        if (file.empty() || !in) {
            Answer(res, 404, "no such frame");
            return;
        }
        res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "image/png");
    });
    s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        // From the start (a page that opens late still gets the whole timeline), or after the last
        // event a reconnecting page had.
        size_t next = 0;
        const std::string last = req.get_header_value("Last-Event-ID");
        // A browser's EventSource sends the last id it saw when it reconnects: with 41 the stream
        // goes on at 42. Anything but one to eleven digits is passed over and the stream starts at
        // 0.
        if (!last.empty() && last.size() < 12 && last.find_first_not_of("0123456789") == std::string::npos) {
            next = std::stoull(last) + 1;
        }
        // The library calls this again and again while the stream is open, and next lives on in
        // the lambda between the calls. Returning true allows another call; false gives the
        // watcher up.
        res.set_chunked_content_provider(
            "text/event-stream", [this, next](size_t, httplib::DataSink& sink) mutable {
                std::vector<std::string> batch;
                {
                    std::unique_lock<std::mutex> hold(m_mutex);
                    // Wakes for a new event, for the stop, or after ten seconds with nothing,
                    // which leads to the line that only keeps the stream alive.
                    m_changed.wait_for(hold, std::chrono::seconds(10),
                                       [&] { return m_stopping || m_events.size() > next; });
                    if (m_stopping) {
                        sink.done();
                        return true;
                    }
                    for (; next < m_events.size(); ++next) {
                        batch.push_back("id: " + std::to_string(next) + "\ndata: " + m_events[next] + "\n\n");
                    }
                }
                if (batch.empty()) {
                    batch.emplace_back(": still here\n\n"); // finds a watcher that went away
                }
                // Written without the lock, so a slow watcher does not hold up Publish.
                for (const std::string& b : batch) {
                    if (!sink.write(b.data(), b.size())) {
                        return false;
                    }
                }
                return true;
            });
    });

    // Registers one JSON change. An empty body counts as {}, so a reset needs no text. A handler
    // that refuses calls Answer, which fills the response; one that leaves it empty has succeeded
    // and gets the "ok".
    auto change = [this, &s](const char* path, std::function<void(const json&, httplib::Response&)> handle) {
        s.Post(path, [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res) {
            json body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
            if (!body.is_object()) {
                Answer(res, 400, "the body is not a JSON object");
                return;
            }
            handle(body, res);
            if (res.body.empty()) {
                res.set_content("{\"ok\":true}", "application/json");
            }
        });
    };
    change("/api/key", [this](const json& body, httplib::Response& res) {
        if (!body.contains("key") || !body["key"].is_string() || !KeyName(body["key"])) {
            Answer(res, 400, "unknown key (y, n, enter, esc, f10, shift+K, rshift+K)");
            return;
        }
        const std::string key = body["key"];
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        if (!m_device || !m_device->Send("key " + key)) {
            Answer(res, 409, "the device is off");
            return;
        }
        Publish("user", Dump(json{{"action", "key " + key}}));
    });
    change("/api/tap", [this](const json& body, httplib::Response& res) {
        // On a screen 480 wide, x may be 0 to 479. The bounds are checked on the JSON number, so
        // the later get<int> cannot overflow.
        if (!body.contains("x") || !body.contains("y") || !body["x"].is_number_integer() ||
            !body["y"].is_number_integer() || body["x"] < 0 || body["y"] < 0 || body["x"] >= m_width ||
            body["y"] >= m_height) {
            Answer(res, 400, "a tap needs integer x and y on the screen");
            return;
        }
        const std::string where =
            std::to_string(body["x"].get<int>()) + " " + std::to_string(body["y"].get<int>());
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        if (!m_device || !m_device->Send("tap " + where)) {
            Answer(res, 409, "the device is off");
            return;
        }
        Publish("user", Dump(json{{"action", "tap " + where}}));
    });
    change("/api/reset", [this](const json&, httplib::Response&) {
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        // Published first, so it still carries the number of the boot it ends. Cutting a running
        // device then brings its "stopped", and after that Boot adds "boot".
        Publish("user", Dump(json{{"action", "reset"}}));
        m_device.reset();
        Boot();
    });
    change("/api/power", [this](const json& body, httplib::Response& res) {
        if (!body.contains("on") || !body["on"].is_boolean()) {
            Answer(res, 400, "power needs \"on\": true or false");
            return;
        }
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        // Switching on a device that already runs cuts it and boots anew.
        if (body["on"]) {
            Publish("user", Dump(json{{"action", "power on"}}));
            m_device.reset();
            Boot();
            return;
        }
        m_device.reset(); // the cut: the process ends where it is
        {
            std::lock_guard<std::mutex> state(m_mutex);
            m_running = false;
        }
        Publish("power-cut", "{}");
    });
    change("/api/card", [this](const json& body, httplib::Response& res) {
        if (!body.contains("in") || !body["in"].is_boolean()) {
            Answer(res, 400, "card needs \"in\": true or false");
            return;
        }
        const bool in = body["in"];
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        std::error_code ec;
        if (in) {
            sweep::PutCardBack(m_options.deviceDir);
        } else if (std::filesystem::is_directory(m_options.deviceDir / "card", ec)) {
            std::filesystem::rename(m_options.deviceDir / "card", sweep::PulledCard(m_options.deviceDir), ec);
        }
        // Judged by where the folder is now, not by the error code, so asking for a state the card
        // is already in succeeds.
        if (std::filesystem::is_directory(m_options.deviceDir / "card") != in) {
            Answer(res, 500,
                   "cannot move the card's folder " + sweep::PulledCard(m_options.deviceDir).string());
            return;
        }
        m_cardPulled = !in;
        // The folder has moved before the device hears of it; when the card comes in, its files
        // are there once the volume is mounted.
        if (m_device) {
            m_device->Send(in ? "card in" : "card out");
        }
        Publish("user", Dump(json{{"action", in ? "card in" : "card out"}}));
    });
    change("/api/card-kind", [this](const json& body, httplib::Response& res) {
        const std::string name = body.contains("kind") && body["kind"].is_string() ? body["kind"] : "";
        const auto kind = std::find_if(kCardKinds.begin(), kCardKinds.end(),
                                       [&](const CardKind& k) { return name == k.name; });
        if (kind == kCardKinds.end()) {
            Answer(res, 400, "unknown card kind (the page's list names them)");
            return;
        }
        ChangeCard(std::string("card: ") + kind->title, res,
                   [&](const std::filesystem::path& folder, const std::string& prefix,
                       std::vector<std::string>& report, std::string* error) {
                       if (std::string_view(kind->name) == "none") {
                           return RemovePackages(folder, prefix, report, error);
                       }
                       CardArgs args{m_options.deviceDir.string(), {}, {}, {}, {}, kind->only, kind->damage};
                       CardRequest request;
                       return MakeCardRequest(args, request, error) &&
                              WriteSampleCard(m_options.deviceDir, request, report, error);
                   });
    });
    // A package of the user's, as its bytes, under one of the device's own names for its packages.
    s.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& content) {
        // Held while the body is read, so one package at a time is gathered in memory.
        std::lock_guard<std::mutex> one(m_uploadMutex);
        std::vector<uint8_t> bytes;
        const bool read = content([&](const char* data, size_t size) {
            // Counts what really arrives, as a chunked body came past ChangeAllowed without a
            // length. Returning false stops the reading, and the 413 below follows.
            if (bytes.size() + size > kMaxUpload) {
                return false;
            }
            bytes.insert(bytes.end(), data, data + size);
            return true;
        });
        if (!read) {
            Answer(res, 413, "a package is at most " + std::to_string(kMaxUpload) + " bytes");
            return;
        }
        const std::string name = req.get_param_value("name");
        const auto file = std::find(kPackageFiles.begin(), kPackageFiles.end(), name);
        if (file == kPackageFiles.end()) {
            Answer(res, 400, "unknown package name (m.dat, b.dat, o.dat or d.dat)");
            return;
        }
        if (bytes.empty()) {
            Answer(res, 400, "the package is empty");
            return;
        }
        // The position in kPackageFiles is the component's number: the third name gives 2.
        const size_t component = static_cast<size_t>(file - kPackageFiles.begin());
        ChangeCard("put " + name + " (" + std::to_string(bytes.size()) + " bytes)", res,
                   [&](const std::filesystem::path& folder, const std::string& prefix,
                       std::vector<std::string>& report, std::string* error) {
                       return PutPackage(folder, prefix, component, bytes, std::nullopt, "the page", report,
                                         error);
                   });
        // This route reads raw bytes and does not go through the wrapper, so it adds the "ok"
        // itself when ChangeCard has not refused.
        if (res.body.empty()) {
            res.set_content("{\"ok\":true}", "application/json");
        }
    });
    change("/api/ac", [this](const json& body, httplib::Response& res) {
        if (!body.contains("on") || !body["on"].is_boolean()) {
            Answer(res, 400, "ac needs \"on\": true or false");
            return;
        }
        const bool on = body["on"];
        SetHardware(m_acLine, on, on ? "ac 1" : "ac 0", on ? "ac on" : "ac off");
    });
    change("/api/battery", [this](const json& body, httplib::Response& res) {
        // With 0 to 100 the value fits the BYTE to which the device's side casts it.
        if (!body.contains("percent") || !body["percent"].is_number_integer() || body["percent"] < 0 ||
            body["percent"] > 100) {
            Answer(res, 400, "battery needs \"percent\" from 0 to 100");
            return;
        }
        const int percent = body["percent"];
        SetHardware(m_battery, percent, "battery " + std::to_string(percent),
                    "battery " + std::to_string(percent));
    });
    change("/api/clock", [this](const json& body, httplib::Response& res) {
        const std::string mode = body.contains("mode") && body["mode"].is_string() ? body["mode"] : "";
        const json speed = body.contains("speed") ? body["speed"] : json(1);
        // A speed left out is 1. Real with 5 is taken; real with 101 is refused, and so is fast
        // with 5, as a speed belongs to the real clock alone.
        if ((mode != "real" && mode != "fast") || !speed.is_number_integer() || speed < 1 ||
            speed > kMaxClockSpeed || (mode == "fast" && speed != 1)) {
            Answer(res, 400,
                   "clock needs \"mode\": \"real\" (with a \"speed\" from 1 to " +
                       std::to_string(kMaxClockSpeed) + " times real time) or \"fast\"");
            return;
        }
        const auto clock = mode == "real" ? platform::Clock::Mode::Real : platform::Clock::Mode::Virtual;
        {
            std::lock_guard<std::mutex> state(m_mutex);
            // Boot reads both under the same lock, so it never gets the mode of one request with
            // the speed of another.
            m_options.clock = clock;
            m_options.clockSpeed = speed.get<unsigned>();
        }
        Publish("user", Dump(json{{"action", "clock " + ClockText(clock, speed.get<unsigned>()) +
                                                 " from the next boot"}}));
    });
    change("/api/pause", [this](const json& body, httplib::Response& res) {
        if (!body.contains("paused") || !body["paused"].is_boolean()) {
            Answer(res, 400, "pause needs \"paused\": true or false");
            return;
        }
        const bool paused = body["paused"];
        std::lock_guard<std::mutex> hold(m_deviceMutex);
        // Commands sent to a held device wait in its pipe and are read when it goes on.
        if (m_device) {
            m_device->Pause(paused);
        }
        {
            std::lock_guard<std::mutex> state(m_mutex);
            // With the device off there is nothing to hold, so the mark stays false even when a
            // pause was asked for.
            m_paused = paused && m_device != nullptr;
        }
        Publish("user", Dump(json{{"action", paused ? "pause" : "go on"}}));
    });
}

} // namespace qxsim
