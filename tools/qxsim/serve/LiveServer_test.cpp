// The live server as the page meets it: a real HTTP client on loopback drives a device through it,
// reads the events the page reads, fetches the frames, and is refused what a page of another site
// or a broken client would send.
#include "LiveServer.h"

#include "tools/qxsim/Commands.h"
#include "tools/qxsim/DeviceLock.h"
#include "tools/qxsim/RunDevice.h"
#include "tools/qxsim/sweep/CaseRunner.h"

#include "sim/DeviceMaker.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace qxsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary mode, so line ends come through unchanged and two files can be compared byte for
// byte. A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The screens shown (a change of bitmap, never 0) and the bar's values, in order, from events.
struct Shown {
    std::vector<int> screens;
    std::vector<int> bars;
};

// Where the sample device looks for its packages (its version record names QXTM5 and TM5_).
fs::path PackageFolder(const fs::path& device) {
    return device / "card" / "private" / "zuriviv" / "QXTM5";
}

// Walks the log once and keeps a value only when it differs from the last one kept. Screens 160,
// 160, 0, 159 give {160, 159}; a 0 is dropped without resetting the comparison, so 160, 0, 160
// gives just {160}. A value that returns after a different one is listed again.
Shown ShownIn(const std::vector<json>& events, uint64_t boot) {
    Shown s;
    for (const json& e : events) {
        // The kind is tested first because screen and bar are read with operator[] on a const
        // json, which requires the key to exist. The boot filter matters because the log runs on
        // across resets.
        if (e["kind"] != "frame" || e["boot"] != boot) {
            continue;
        }
        const int screen = e["screen"];
        const int bar = e["bar"];
        if (screen != 0 && (s.screens.empty() || s.screens.back() != screen)) {
            s.screens.push_back(screen);
        }
        // A negative bar means there is none to record, while 0 is a real value and is kept.
        if (bar >= 0 && (s.bars.empty() || s.bars.back() != bar)) {
            s.bars.push_back(bar);
        }
    }
    return s;
}

// Gives each test its own device folder, an identical copy of it, and a server run on a second
// thread. Tests call Start() themselves, so that they can first change the device folder or choose
// the clock.
class LiveServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(m_device, sim::DeviceOptions{}, &error)) << error;
        ASSERT_EQ(PutPackages(m_device), kExitOk);
        // The copy is taken after the packages are put on the card, so both folders start out the
        // same. Tests then use the copy as the reference for what the commands make, while the
        // server holds the device's own folder.
        fs::copy(m_device, m_copy, fs::copy_options::recursive);
        fs::create_directories(m_frames);
    }
    // Also runs after a failed ASSERT in a test. Stop() comes before join() because Serve() blocks
    // until it is stopped. A test that shuts the server down itself must reset m_server, so that
    // this is skipped.
    void TearDown() override {
        if (m_server) {
            m_server->Stop();
            m_thread.join();
        }
    }

    // Binds on the calling thread and serves on another. The port is left at 0, so the system
    // picks a free one, and Port() is known once Bind() has succeeded, before the client is built.
    void Start(platform::Clock::Mode clock = platform::Clock::Mode::Virtual) {
        ServeOptions options;
        options.deviceDir = m_device;
        options.framesDir = m_frames;
        options.clock = clock;
        m_server = std::make_unique<LiveServer>(options);
        std::string error;
        ASSERT_TRUE(m_server->Bind(&error)) << error;
        // The lambda has an error string of its own, because the one in Start() is gone as soon as
        // Start() returns while Serve() goes on running.
        m_thread = std::thread([this] {
            std::string e;
            m_server->Serve(&e);
        });
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->Port());
        m_client->set_read_timeout(60, 0);
    }

    // Every event from the server's start, read as the page reads them, until `done` holds.
    std::vector<json> EventsUntil(const std::function<bool(const std::vector<json>&)>& done) {
        std::vector<json> events;
        std::string pending;
        // A client of its own for each call leaves m_client free for posts while the stream is
        // open. Each new stream starts again at the server's first event, so an index into one
        // returned list also fits the next.
        httplib::Client watcher("127.0.0.1", m_server->Port());
        watcher.set_read_timeout(60, 0);
        watcher.Get("/events", [&](const char* data, size_t size) {
            // The pieces received need not line up with events, so bytes are collected here and
            // only whole blocks, ended by a blank line, are taken out. After "data: {A}", a blank
            // line and "data: {", one event is parsed and the last "data: {" waits for more.
            pending.append(data, size);
            for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                const std::string block = pending.substr(0, end);
                pending.erase(0, end + 2);
                const size_t at = block.find("data: ");
                // A block without a data field is skipped. The 6 is the length of "data: ", so the
                // parser gets only the JSON.
                if (at != std::string::npos) {
                    events.push_back(json::parse(block.substr(at + 6)));
                }
            }
            // Returning false ends the request from the client's side. The condition is asked once
            // per received piece, not per event, so the list may hold events later than the one
            // that met it.
            return !done(events);
        });
        // Fails when the stream closes or stays silent past the 60 s timeout before the condition
        // holds. It is an EXPECT because gtest's fatal ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(done(events)) << "the events ended before what was waited for";
        return events;
    }

    // Events until the device of boot `boot` waits for the user (or its process ends).
    std::vector<json> UntilWaiting(uint64_t boot, size_t after = 0) {
        // The first `after` events are ignored. Callers pass the size of the list they already
        // have, since otherwise the idle event from before a key press, replayed at the start of
        // the stream, would end the wait at once. For a new boot number the boot filter alone is
        // enough.
        return EventsUntil([boot, after](const std::vector<json>& events) {
            for (size_t i = after; i < events.size(); ++i) {
                const json& e = events[i];
                // A stopped device ends the wait too, so a test goes on to its checks instead of
                // waiting for an idle event that cannot come.
                if (e["boot"] == boot && (e["kind"] == "idle" || e["kind"] == "stopped")) {
                    return true;
                }
            }
            return false;
        });
    }

    // Sends the content type the server demands for changes; the same body sent as text/plain is
    // refused with 415.
    httplib::Result Post(const std::string& path, const json& body) {
        return m_client->Post(path.c_str(), body.dump(), "application/json");
    }

    // Must stay the first member: the paths below are initialised from it, and members are
    // destroyed in reverse order, so the folder outlives the server and the client.
    qxtest::TempDir m_temp{"qxserve"};
    fs::path m_device = m_temp.Path() / "device";
    fs::path m_copy = m_temp.Path() / "copy";
    fs::path m_frames = m_temp.Path() / "frames";
    std::unique_ptr<LiveServer> m_server;
    std::thread m_thread;
    std::unique_ptr<httplib::Client> m_client;
};

// Runs the same update twice, once with the run command's own code on the copy and once through
// the page on the device, and compares the bar values and the final picture. The reset at the end
// checks that the update lasts into the next boot.
TEST_F(LiveServerTest, UpdateThroughThePageShowsWhatTheToolShowsAndResetBootsAgain) {
    // What the tool shows on the same device with the user answering Y, run by the run command.
    RunSetup setup;
    setup.deviceDir = m_copy;
    setup.screensDir = m_temp.Path() / "run-screens";
    setup.actions.push_back(*sim::ParseKey("y"));
    RunOutcome run;
    std::string error;
    ASSERT_TRUE(RunDevice(setup, run, &error)) << error;
    std::vector<int> runBars;
    for (const RunEvent& e : run.events) {
        // Collapses repeats by the same rule as ShownIn, so that the two lists can be compared
        // directly.
        if (e.bar >= 0 && (runBars.empty() || runBars.back() != e.bar)) {
            runBars.push_back(e.bar);
        }
    }

    Start();
    std::vector<json> events = UntilWaiting(1);
    // 159 is the screen on which the device waits for the user's answer, so later tests use it as
    // the sign that the device still asks.
    EXPECT_EQ(ShownIn(events, 1).screens, (std::vector<int>{160, 159}));
    EXPECT_EQ(json::parse(m_client->Get("/state")->body)["screen"], 159);

    auto r = Post("/api/key", {{"key", "y"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Skips the idle event of the question and waits for the next one. The returned list still
    // starts at the server's first event, so the screens below include 160 and 159 from before the
    // key.
    events = UntilWaiting(1, events.size());
    const Shown shown = ShownIn(events, 1);
    EXPECT_EQ(shown.screens, (std::vector<int>{160, 159, 155, 156}));
    EXPECT_EQ(shown.bars, runBars);
    EXPECT_EQ(shown.bars.back(), 100);
    std::vector<std::string> updaters;
    for (const json& e : events) {
        if (e["kind"] == "updater-ended") {
            // Joins each caption with its result, so one comparison checks which updaters ended,
            // in what order and with what result.
            updaters.push_back(e["caption"].get<std::string>() + " " +
                               std::to_string(e["result"].get<int>()));
        }
    }
    EXPECT_EQ(updaters, (std::vector<std::string>{"Update DIAG 6", "Update OS 6", "Update Dic Data Patch 0",
                                                  "Update MCU 0"}));

    // The last frame the page shows is the tool's own final PNG, byte for byte.
    std::string lastUrl;
    for (const json& e : events) {
        // A frame event may come without a url, so the last one that has it is kept.
        if (e["kind"] == "frame" && e.contains("url")) {
            lastUrl = e["url"];
        }
    }
    auto png = m_client->Get(lastUrl.c_str());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // Compared inside EXPECT_TRUE so that a failure does not print the bytes of two PNG files.
    EXPECT_TRUE(png->body == ReadFile(setup.screensDir / "final.png"));

    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    events = UntilWaiting(2, events.size());
    // The second boot ends on 154 instead of the question at 159: the device no longer finds
    // anything to ask about.
    EXPECT_EQ(ShownIn(events, 2).screens, (std::vector<int>{160, 154}));
}

// Sends a table of requests that must each be refused with a given status, then checks that the
// device is still at its question and obeys a proper request.
TEST_F(LiveServerTest, RefusesForeignAndBrokenRequestsAndTheDeviceGoesOn) {
    Start();
    // The number of events up to the question, used at the end to wait for the idle event that
    // follows the accepted key.
    const size_t before = UntilWaiting(1).size();
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    const std::string own = "127.0.0.1:" + std::to_string(m_server->Port());
    // Several values lie just past a limit: x 800 on a screen 800 wide (0 to 799), battery 101,
    // speed 101. The largest package is 512000 + 31 * 1048576 = 33017856 bytes, and the case
    // declares 33017857 while carrying a single byte, so the answer has to come from the declared
    // length.
    const std::vector<Case> cases = {
        {"a foreign Host", "GET", "/state", {{"Host", "evil.example:80"}}, "", 403},
        {"the right port on another name",
         "GET",
         "/",
         {{"Host", "evil.example:" + std::to_string(m_server->Port())}},
         "",
         403},
        {"a change with a foreign Host",
         "POST",
         "/api/key",
         {{"Host", "evil.example"}},
         R"({"key":"y"})",
         403},
        {"a change from a page of another origin",
         "POST",
         "/api/key",
         {{"Origin", "http://evil.example"}},
         R"({"key":"y"})",
         403},
        {"a change sent as a form",
         "POST",
         "/api/key",
         {{"Content-Type", "text/plain"}},
         R"({"key":"y"})",
         415},
        {"a body that is not JSON", "POST", "/api/key", {}, "{key", 400},
        {"a body that is not an object", "POST", "/api/key", {}, "[1]", 400},
        {"an unknown key", "POST", "/api/key", {}, R"({"key":"ctrl+y"})", 400},
        {"a key that is a command", "POST", "/api/key", {}, "{\"key\":\"y\\nreset\"}", 400},
        {"a tap off the screen", "POST", "/api/tap", {}, R"({"x":800,"y":10})", 400},
        {"a battery over 100", "POST", "/api/battery", {}, R"({"percent":101})", 400},
        {"an oversized body", "POST", "/api/key", {}, std::string(8192, ' '), 413},
        {"an unknown path", "GET", "/nand.img", {}, "", 404},
        {"a path out of the server's own", "GET", "/frame/1/../../../device/nand.img", {}, "", 404},
        {"a frame never shown", "GET", "/frame/1/99999.png", {}, "", 404},
        {"a frame of a boot that never was", "GET", "/frame/7/0.png", {}, "", 404},
        {"an unknown change", "POST", "/api/format", {}, "{}", 404},
        {"a change without its length",
         "POST",
         "/api/key",
         {{"Transfer-Encoding", "chunked"}},
         "0\r\n\r\n",
         411},
        {"a clock at no speed", "POST", "/api/clock", {}, R"({"mode":"real","speed":0})", 400},
        {"a clock faster than the page offers",
         "POST",
         "/api/clock",
         {},
         R"({"mode":"real","speed":101})",
         400},
        {"a speed for the clock that has none",
         "POST",
         "/api/clock",
         {},
         R"({"mode":"fast","speed":10})",
         400},
        {"a card kind that does not exist", "POST", "/api/card-kind", {}, R"({"kind":"gold"})", 400},
        {"a card kind that is a path", "POST", "/api/card-kind", {}, R"({"kind":"../newer"})", 400},
        // The largest package the device takes is the OS package: 512000 + 31 MB bytes.
        {"a package larger than the largest the device takes",
         "POST",
         "/api/put?name=o.dat",
         {{"Content-Type", "application/octet-stream"}, {"Content-Length", "33017857"}},
         "x",
         413},
        {"a package sent as JSON", "POST", "/api/put?name=m.dat", {}, "{}", 415},
        {"a package sent as a form",
         "POST",
         "/api/put?name=m.dat",
         {{"Content-Type", "multipart/form-data; boundary=x"}},
         "--x--",
         415},
        {"a package from a page of another origin",
         "POST",
         "/api/put?name=m.dat",
         {{"Content-Type", "application/octet-stream"}, {"Origin", "http://evil.example"}},
         "x",
         403},
        {"a package under a name the device does not look for",
         "POST",
         "/api/put?name=x.dat",
         {{"Content-Type", "application/octet-stream"}},
         "x",
         400},
        {"a package under a path",
         "POST",
         "/api/put?name=../../../nand.img",
         {{"Content-Type", "application/octet-stream"}},
         "x",
         400},
        {"a package under no name",
         "POST",
         "/api/put",
         {{"Content-Type", "application/octet-stream"}},
         "x",
         400},
        {"an empty package",
         "POST",
         "/api/put?name=m.dat",
         {{"Content-Type", "application/octet-stream"}},
         "",
         400},
    };
    for (const Case& c : cases) {
        httplib::Headers headers = c.headers;
        // JSON is filled in only where a case names no content type, so the cases about the type
        // itself keep theirs and the others are not refused for the wrong reason.
        if (c.method == "POST" && headers.find("Content-Type") == headers.end()) {
            headers.emplace("Content-Type", "application/json");
        }
        httplib::Result r = c.method == "GET" ? m_client->Get(c.path.c_str(), headers)
                                              : m_client->Post(c.path.c_str(), headers, c.body,
                                                               headers.find("Content-Type")->second.c_str());
        // A dropped connection gives an empty result, which must not pass for a refusal and cannot
        // be dereferenced below.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    // None of them reached the device or its card: it still asks, and takes a key from its own page.
    EXPECT_EQ(ReadFile(PackageFolder(m_device) / "TM5_m.dat"), ReadFile(PackageFolder(m_copy) / "TM5_m.dat"));
    EXPECT_FALSE(fs::exists(m_device / "nand.img.tmp") || fs::exists(m_temp.Path() / "nand.img"));
    const json state = json::parse(m_client->Get("/state")->body);
    EXPECT_EQ(state["screen"], 159);
    EXPECT_EQ(state["running"], true);
    // The counterpart of the foreign Origin cases: a request that names the server's own address
    // as its Origin is accepted.
    httplib::Headers own_origin = {{"Origin", "http://" + own}};
    auto r = m_client->Post("/api/key", own_origin, R"({"key":"n"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(ShownIn(UntilWaiting(1, before), 1).screens.back(), 172);
}

TEST_F(LiveServerTest, PlanForeseesTheCardInTheSlot) {
    Start();
    UntilWaiting(1);
    auto r = m_client->Get("/plan");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const json plan = json::parse(r->body);
    // The same screen the update in the first test ends on after the answer Y, here foreseen
    // without pressing a key.
    EXPECT_EQ(plan["finalScreen"], 156);
    // Fatal on a wrong count, because the checks below index into the list.
    ASSERT_EQ(plan["packages"].size(), 4u);
    for (const json& p : plan["packages"]) {
        EXPECT_TRUE(p["found"].get<bool>() && p["update"].get<bool>()) << p;
    }
    EXPECT_EQ(plan["packages"][2]["component"], "os");
    EXPECT_EQ(plan["packages"][2]["version"], "1.01");
    // The device itself is not touched: it still asks.
    EXPECT_EQ(json::parse(m_client->Get("/state")->body)["screen"], 159);
}

TEST_F(LiveServerTest, ManyWatchersSeeTheSameAndOneThatLeavesCostsNothing) {
    Start();
    UntilWaiting(1);
    // One watcher goes away after its first event, in the middle of the stream.
    {
        httplib::Client leaver("127.0.0.1", m_server->Port());
        // Returning false at the first piece breaks off the stream. The block scope also destroys
        // this client before the key is posted.
        leaver.Get("/events", [](const char*, size_t) { return false; });
    }
    ASSERT_EQ(Post("/api/key", {{"key", "y"}})->status, 200);
    // Sized before the threads start and not changed after, so the references they hold stay
    // valid. Each thread writes only its own element, which needs no lock, and the joins come
    // before the reading.
    std::vector<std::vector<json>> seen(4);
    std::vector<std::thread> watchers;
    for (auto& events : seen) {
        watchers.emplace_back([&] {
            events = EventsUntil([](const std::vector<json>& e) {
                // The first idle event is the question and the second the end of the update.
                // Watchers that connect after the key still count both, because the stream replays
                // the log from its start.
                return std::count_if(e.begin(), e.end(), [](const json& x) { return x["kind"] == "idle"; }) ==
                       2;
            });
        });
    }
    for (std::thread& t : watchers) {
        t.join();
    }
    for (const auto& events : seen) {
        EXPECT_EQ(events, seen[0]);
    }
    EXPECT_EQ(ShownIn(seen[0], 1).screens.back(), 156);
}

TEST_F(LiveServerTest, HoldsTheDeviceFolderWhileItRuns) {
    Start();
    UntilWaiting(1);
    std::string error;
    // Even a shared lock is refused, which shows that the server's hold on the folder is
    // exclusive.
    EXPECT_EQ(DeviceLock::Take(m_device, DeviceLock::Mode::Shared, &error), nullptr);
    // Checks the reason too, so that a failure from some other cause does not count as the lock at
    // work.
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

TEST_F(LiveServerTest, TheCardLeavesTheSlotAndComesBack) {
    Start();
    UntilWaiting(1);
    ASSERT_EQ(Post("/api/card", {{"in", false}})->status, 200);
    EXPECT_FALSE(fs::exists(m_device / "card"));
    EXPECT_EQ(json::parse(m_client->Get("/state")->body)["card"], false);
    // A boot without the card: no package, the model's screen.
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    // Without a card the boot ends on 173; with the card back, the next boot ends on the question
    // at 159 again.
    EXPECT_EQ(ShownIn(UntilWaiting(2), 2).screens.back(), 173);
    ASSERT_EQ(Post("/api/card", {{"in", true}})->status, 200);
    EXPECT_TRUE(fs::is_directory(m_device / "card"));
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    EXPECT_EQ(ShownIn(UntilWaiting(3), 3).screens.back(), 159);
    // A card left out when the server stops goes back into the slot.
    ASSERT_EQ(Post("/api/card", {{"in", false}})->status, 200);
    // The test stops the server itself to look at the folder afterwards. Serve() uses the object
    // until its thread has ended, so the order is Stop, join, reset, and the reset keeps TearDown
    // from joining a second time.
    m_server->Stop();
    m_thread.join();
    m_server.reset();
    EXPECT_TRUE(fs::is_directory(m_device / "card"));
    EXPECT_FALSE(fs::exists(sweep::PulledCard(m_device)));
}

TEST_F(LiveServerTest, TheCardGetsTheKindOfPackagesChosenOnThePage) {
    Start();
    UntilWaiting(1);
    // No packages: the device is no target of an update.
    fs::path sig = PackageFolder(m_device) / "TM5_o.dat.sig";
    // The temporary stream closes at the end of the statement, so the signature is on disk before
    // the request. It belongs to the OS package and has to disappear together with it.
    std::ofstream(sig) << "a signature";
    auto r = Post("/api/card-kind", {{"kind", "none"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    for (const char* f : {"TM5_m.dat", "TM5_b.dat", "TM5_o.dat", "TM5_d.dat", "TM5_o.dat.sig"}) {
        EXPECT_FALSE(fs::exists(PackageFolder(m_device) / f)) << f;
    }
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    std::vector<json> events = UntilWaiting(2);
    EXPECT_EQ(ShownIn(events, 2).screens.back(), 173);

    // A damaged OS image: the packages the card command makes with --damage os, byte for byte.
    ASSERT_EQ(PutPackages(m_copy, {"--damage", "os"}), kExitOk);
    ASSERT_EQ(Post("/api/card-kind", {{"kind", "damaged-os"}})->status, 200);
    for (const char* f : {"TM5_m.dat", "TM5_b.dat", "TM5_o.dat", "TM5_d.dat"}) {
        // Holds only while the same choice gives the same bytes in each run, so the making of
        // packages must not bring in anything that varies, such as the time.
        EXPECT_TRUE(ReadFile(PackageFolder(m_device) / f) == ReadFile(PackageFolder(m_copy) / f)) << f;
    }
    // The page is told what was written, among its events.
    events = EventsUntil([](const std::vector<json>& e) {
        // Two card events are expected, one for "none" and one for "damaged-os". Waiting for only
        // one could stop before the second has arrived.
        return std::count_if(e.begin(), e.end(), [](const json& x) { return x["kind"] == "card"; }) == 2;
    });
    const json& told =
        *std::find_if(events.rbegin(), events.rend(), [](const json& e) { return e["kind"] == "card"; });
    EXPECT_EQ(told["action"], "card: every package newer, the OS image damaged");
    EXPECT_NE(told["report"].back().get<std::string>().find("TM5_d.dat"), std::string::npos) << told;

    // With the card out there is no card to change.
    ASSERT_EQ(Post("/api/card", {{"in", false}})->status, 200);
    EXPECT_EQ(Post("/api/card-kind", {{"kind", "newer"}})->status, 409);
    // The refused change must not create a card folder in the empty slot either.
    EXPECT_FALSE(fs::exists(m_device / "card"));
}

TEST_F(LiveServerTest, PutsAPackageOfTheUsersUnderTheDevicesOwnName) {
    // The maker's own MCU firmware, and an OS image of the largest size a package may have.
    ASSERT_EQ(PutPackages(m_copy, {"--mcu", "1.50", "--damage", "os"}), kExitOk);
    const std::string mcu = ReadFile(PackageFolder(m_copy) / "TM5_m.dat");
    const std::string os = ReadFile(PackageFolder(m_copy) / "TM5_o.dat");
    // Guards the test's own premise: this is exactly the largest size accepted, one byte below the
    // size refused with 413 in the table of refusals.
    ASSERT_EQ(os.size(), 33017856u);
    std::ofstream(PackageFolder(m_device) / "TM5_m.dat.sig") << "the signature of the package replaced";
    Start();
    UntilWaiting(1);
    // Pairs hold pointers to the contents, so the 33 MB image is not copied into the list. The
    // names are sent without the TM5_ prefix, which the server adds when it writes the file.
    for (const auto& [name, bytes] : {std::pair{"m.dat", &mcu}, std::pair{"o.dat", &os}}) {
        auto r = m_client->Post((std::string("/api/put?name=") + name).c_str(), *bytes,
                                "application/octet-stream");
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, 200) << name << r->body;
    }
    EXPECT_TRUE(ReadFile(PackageFolder(m_device) / "TM5_m.dat") == mcu);
    EXPECT_TRUE(ReadFile(PackageFolder(m_device) / "TM5_o.dat") == os);
    // The signature belonged to the package that was replaced, so it must not stay beside the new
    // one.
    EXPECT_FALSE(fs::exists(PackageFolder(m_device) / "TM5_m.dat.sig"));
    // Nothing but the package files: no temporary file left, no file under the name as sent.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(PackageFolder(m_device))) {
        // rfind with position 0 looks only at the start of the name, so the result is 0 exactly
        // when the name begins with TM5_.
        EXPECT_EQ(entry.path().filename().string().rfind("TM5_", 0), 0u) << entry.path();
        ++files;
    }
    // The four packages m, b, o and d; the signature written above is gone and the uploads
    // replaced files instead of adding any.
    EXPECT_EQ(files, 4u);
    // What the device would make of the card now: the maker's firmware.
    auto plan = m_client->Get("/plan");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->status, 200);
    EXPECT_EQ(json::parse(plan->body)["packages"][0]["version"], "1.500");
}

TEST_F(LiveServerTest, AFasterClockTakesTheUpdateToItsEnd) {
    Start();
    UntilWaiting(1);
    // Set before the reset, so that boot 2 runs on the new clock from its start. 100 is the
    // highest speed accepted, as 101 is refused.
    ASSERT_EQ(Post("/api/clock", {{"mode", "real"}, {"speed", 100}})->status, 200);
    json state = json::parse(m_client->Get("/state")->body);
    EXPECT_EQ(state["clock"], "real");
    EXPECT_EQ(state["speed"], 100);
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    std::vector<json> events = UntilWaiting(2);
    // Picks the boot event by number, since the log also holds that of boot 1, which ran on the
    // virtual clock.
    const json& boot = *std::find_if(events.begin(), events.end(),
                                     [](const json& e) { return e["kind"] == "boot" && e["boot"] == 2; });
    EXPECT_EQ(boot["clock"], "real x100");
    // Measured from just before the key, so the boot is left out. At 100 times the speed, 22.8 s
    // of device time take about 0.23 s, and the rest of the 15 s is room for the work itself.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Post("/api/key", {{"key", "y"}})->status, 200);
    events = UntilWaiting(2, events.size());
    EXPECT_EQ(ShownIn(events, 2).screens.back(), 156);
    // The update takes 22.8 s of the device's time, which in real time could not pass in 15 s.
    EXPECT_GT(events.back()["time"].get<uint64_t>(), 22000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(LiveServerTest, ThePageStartsFromTheBatteryAndAdapterOfDeviceIni) {
    // Appended, so the settings already in device.ini stay, and written before Start() so that the
    // server finds them.
    std::ofstream(m_device / "device.ini", std::ios::app) << "battery_percent = 37\nac_line = 1\n";
    Start();
    json state = json::parse(m_client->Get("/state")->body);
    EXPECT_EQ(state["battery"], 37);
    EXPECT_EQ(state["ac"], true);
    ASSERT_EQ(Post("/api/battery", {{"percent", 80}})->status, 200);
    ASSERT_EQ(Post("/api/ac", {{"on", false}})->status, 200);
    state = json::parse(m_client->Get("/state")->body);
    // What the user sets on the page takes the place of the values from device.ini.
    EXPECT_EQ(state["battery"], 80);
    EXPECT_EQ(state["ac"], false);
}

TEST_F(LiveServerTest, PowerCutDuringTheOsWriteAndTheDeviceRecovers) {
    // On the real clock, so that the cut lands while the OS image is being written.
    Start(platform::Clock::Mode::Real);
    UntilWaiting(1);
    ASSERT_EQ(Post("/api/key", {{"key", "y"}})->status, 200);
    // Waits for the OS updater to open, so that the power is cut after the write has begun and not
    // during an earlier package.
    EventsUntil([](const std::vector<json>& events) {
        return std::any_of(events.begin(), events.end(), [](const json& e) {
            return e["kind"] == "updater-opened" && e["caption"] == "Update OS";
        });
    });
    ASSERT_EQ(Post("/api/power", {{"on", false}})->status, 200);
    std::vector<json> events = UntilWaiting(1);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const json& e) {
        // The OS updater opened but must not have reported an end, which shows that the cut came
        // in the middle of its work.
        return e["kind"] == "updater-ended" && e["caption"] == "Update OS";
    }));
    EXPECT_EQ(json::parse(m_client->Get("/state")->body)["running"], false);
    // The request itself is well formed; it is refused with 409 because there is no running device
    // to take the key.
    EXPECT_EQ(Post("/api/key", {{"key", "y"}})->status, 409);

    // The rest as fast as it goes: the device finds the OS image older than its package (the cut
    // left it unfinished), asks again, and finishes the update.
    ASSERT_EQ(Post("/api/clock", {{"mode", "fast"}})->status, 200);
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    events = UntilWaiting(2, events.size());
    // The same two screens as on the first boot: the device asks again instead of failing to
    // start.
    EXPECT_EQ(ShownIn(events, 2).screens, (std::vector<int>{160, 159}));
    ASSERT_EQ(Post("/api/key", {{"key", "y"}})->status, 200);
    events = UntilWaiting(2, events.size());
    EXPECT_EQ(ShownIn(events, 2).screens.back(), 156);
    ASSERT_EQ(Post("/api/reset", json::object())->status, 200);
    // 154 is the screen the first test reaches when it boots after a finished update, so the
    // recovered device ends in the same state as one that was never cut off.
    EXPECT_EQ(ShownIn(UntilWaiting(3, events.size()), 3).screens.back(), 154);
}

} // namespace
} // namespace qxsim
