// The device in a browser: a web server on one device folder that boots the device in a process of
// its own (DeviceProcess), sends the page what the device shows as server-sent events, serves the
// frames as the device's own PNG files, and takes the user's keys, taps, the reset switch, the
// power, the card (pulled, back in, or given other packages), the AC adapter, the battery and the
// clock as small JSON requests, and a package of the user's for the card as its bytes.
//
// Safe to leave running: it answers only requests whose Host is the address it serves (a page of
// another site, or a name rebound to this machine, cannot drive it), takes changes only as JSON or
// a package's bytes from its own page (a form of another site cannot post them), writes on the
// card only the device's own package names, serves only its own assets and the frames of its boots,
// and answers a request it does not know, cannot read or finds too large with a 4xx.
#pragma once

#include "DeviceProcess.h"
#include "tools/qxsim/DeviceLock.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace qxsim {

struct ServeOptions {
    std::filesystem::path deviceDir;
    std::filesystem::path framesDir; // the server's own folder for the boots' frames
    std::string host = "127.0.0.1";
    int port = 0; // 0: any free port
    platform::Clock::Mode clock = platform::Clock::Mode::Virtual;
    unsigned clockSpeed = 1; // the real clock this many times as fast
};

class LiveServer {
public:
    explicit LiveServer(ServeOptions options);
    ~LiveServer();

    // Takes the device folder (exclusive, as run takes it) and binds the address; false with a
    // reason. Port() is then the port bound.
    bool Bind(std::string* error);
    int Port() const { return m_port; }
    // Boots the device and serves until Stop(); blocks.
    bool Serve(std::string* error);
    // Stops serving and cuts the device's power. Safe from any thread.
    void Stop();

    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

private:
    void Routes();
    bool HostAllowed(const httplib::Request& req) const;
    bool ChangeAllowed(const httplib::Request& req, httplib::Response& res) const;
    // Changes the packages on the card in the slot with `change` (given the card's package folder
    // and the device's file-name prefix), one change of the device or its card at a time, and tells
    // the page what it did as `action`; answers 409 when the card is out or the change fails.
    void ChangeCard(const std::string& action, httplib::Response& res,
                    const std::function<bool(const std::filesystem::path& folder, const std::string& prefix,
                                             std::vector<std::string>& report, std::string* error)>& change);
    void Boot();
    void Publish(std::string kind, const std::string& json);
    // A setting of the hardware (AC adapter, battery) the next boots keep: stored, sent to the device
    // that runs, and told to the watchers as the user's action.
    template <class T>
    void SetHardware(std::optional<T>& setting, T value, const std::string& command,
                     const std::string& action);
    void OnDeviceLine(uint64_t boot, const std::string& line);
    std::string StateJson();

    ServeOptions m_options;
    std::unique_ptr<DeviceLock> m_lock;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;

    std::mutex m_deviceMutex; // one change of the device at a time
    std::mutex m_bootMutex;   // one boot of a copy in this process at a time (a plan, a card made)
    std::mutex m_uploadMutex; // one package's bytes in memory at a time
    std::unique_ptr<DeviceProcess> m_device;
    bool m_cardPulled = false; // by the page, so back in when the server stops

    mutable std::mutex m_mutex; // the event log and the state below
    std::condition_variable m_changed;
    std::vector<std::string> m_events; // every event since the server started, as sent
    std::map<std::pair<uint64_t, uint64_t>, std::filesystem::path> m_frames;
    uint64_t m_boot = 0;
    uint64_t m_frameCount = 0; // of the current boot
    bool m_running = false;
    bool m_paused = false;
    bool m_stopping = false;
    std::optional<bool> m_acLine; // none: as device.ini has it
    std::optional<int> m_battery;
    std::optional<bool> m_deviceAcLine; // device.ini's, none when it says unknown
    std::optional<int> m_deviceBattery; // device.ini's, none when it gives no estimate
    int m_lastScreen = 0;
    int m_lastBar = -1;
    int m_width = 800; // the device's screen, for the taps on it
    int m_height = 480;
};

} // namespace qxsim
