/*
 * Boots a simulated device from its folder and runs one program on it. Boot builds the session,
 * then the hardware on top of it, then the screen recorder, and last hooks the device into the
 * window manager. During Run those callbacks feed the recorder and the list of captioned modal
 * dialogs, and Run turns both into its report.
 */
#include "sim/Device.h"

#include "platform/Files.h"
#include "platform/Wnd.h"

#include <algorithm>

#include <system_error>

namespace sim {

std::unique_ptr<Device> Device::Boot(const std::filesystem::path& dir, const RunOptions& options,
                                     std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        *error = "no device folder at " + dir.string();
        return nullptr;
    }
    auto settings = DeviceSettings::Load(dir, error);
    if (!settings) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. An early return from here
    // on destroys a half-built device, so the destructor must cope with null members.
    std::unique_ptr<Device> d(new Device);
    d->m_settings = *settings;
    d->m_options = options;
    platform::BootConfig config = settings->BootConfigFor(dir);
    config.clock = options.clock;
    config.clockSpeed = options.clockSpeed;
    d->m_session = std::make_unique<platform::Session>(config);
    d->m_session->Debug().SetEcho(options.debugEcho);
    d->m_hardware = std::make_unique<Hardware>(*d->m_session, dir, *settings);
    if (!d->m_hardware->Problems().empty()) {
        *error = d->m_hardware->Problems().front();
        return nullptr;
    }
    // Set after the hardware is built, so what its construction does is not counted. Store, MCU
    // and file observer share one layer and so one plan.
    if (options.faults != nullptr) {
        d->m_hardware->Nand().SetFaultLayer(options.faults);
        d->m_hardware->Mcu().SetFaultLayer(options.faults);
        d->m_session->Fs().SetObserver(WatchFiles(options.faults, d->m_session->Fs().DeviceDir()));
    }
    d->m_screens = std::make_unique<ScreenRecorder>(d->m_session->GetScreen(), options.screensDir);
    if (!d->m_screens->Error().empty()) {
        *error = d->m_screens->Error();
        return nullptr;
    }
    platform::WindowManager& wm = d->m_session->Windows();
    wm.SetInput(&d->m_user);
    // The callbacks keep this raw pointer. It stays valid when the returned unique_ptr is moved,
    // since the object itself stays where it is.
    Device* self = d.get();
    wm.afterDispatch = [self] { self->Capture(); };
    wm.afterDraw = [self] { self->Capture(); };
    // A dialog without a caption gets no record, so the two callbacks below find no entry for it.
    wm.modalStarted = [self](HWND w) {
        if (w->text.empty()) {
            return;
        }
        ModalWindow m;
        m.opened = self->m_session->GetClock().Now();
        m.caption = w->text;
        // Keeps the index that the push_back below fills (0 for the first dialog), not a pointer,
        // because m_modals may reallocate while dialogs are open.
        self->m_openModals.emplace_back(w, self->m_modals.size());
        self->m_modals.push_back(std::move(m));
        if (self->m_options.onModal) {
            self->m_options.onModal(self->m_modals.back());
        }
    };
    wm.modalLeftOpen = [self](HWND w) {
        for (const auto& [open, index] : self->m_openModals) {
            if (open == w) {
                self->m_modals[index].caption = w->text;
            }
        }
    };
    wm.modalEnded = [self](HWND w, intptr_t result) {
        for (auto it = self->m_openModals.begin(); it != self->m_openModals.end(); ++it) {
            if (it->first == w) {
                ModalWindow& m = self->m_modals[it->second];
                m.closed = self->m_session->GetClock().Now();
                m.caption = w->text;
                m.ended = true;
                m.result = result;
                // m refers into m_modals and survives this erase; the iterator does not, hence the
                // return below.
                self->m_openModals.erase(it);
                if (self->m_options.onModal) {
                    self->m_options.onModal(m);
                }
                return;
            }
        }
    };
    if (options.simulatorWindowUntil > 0) {
        d->m_simulatorWindow = std::make_unique<CWnd>();
        d->m_simulatorWindow->m_hWnd = wm.Create(u"TALVO SIM", u"TALVO Simulator", WS_POPUP, 0, {0, 0, 1, 1},
                                                 nullptr, 0, d->m_simulatorWindow.get());
        UserAction close{UserAction::Kind::Device};
        close.at = options.simulatorWindowUntil;
        close.label = "simulator window closes";
        close.deviceAction = [self] { self->m_simulatorWindow.reset(); };
        d->m_user.Add(std::move(close));
    }
    return d;
}

// The window goes first, while the session that created it still exists, then the hardware, which
// was built on the session. m_user is destroyed after this body, so the window manager's pointer
// to it holds to the end.
Device::~Device() {
    m_simulatorWindow.reset();
    m_hardware.reset();
    m_session.reset();
}

RunReport Device::Run(const std::function<void()>& program) {
    RunReport report;
    // DeviceIdle is the normal end of a program that waits for the user. Other exceptions pass
    // through, and then there is no report.
    try {
        program();
        report.returned = true;
    } catch (const platform::DeviceIdle&) {
        report.returned = false;
    }
    Capture();
    report.modals = m_modals;
    report.endTime = m_session->GetClock().Now();
    report.finalScreen = m_session->GetScreen().shownBitmap;
    report.screens = m_screens->ScreensShown();
    report.frames = m_screens->Frames().size();
    m_session->Debug().Flush();
    return report;
}

void Device::Capture() {
    const size_t kept = m_screens->Frames().size();
    m_screens->Capture(m_session->GetClock().Now(), ReadProgressBar());
    // The recorder decides whether a capture is kept; only a grown count means a new frame to tell
    // of.
    if (m_options.onFrame && m_screens->Frames().size() > kept) {
        m_options.onFrame(m_screens->Frames().back());
    }
}

int Device::ReadProgressBar() const {
    // The bar fills the inner part of its client area (one pixel in from the left, two from the
    // right) from the left in its own colour, up to pos * width / 100 pixels. Where a window above
    // hides the end of the fill, the value cannot be read off the screen: -1.
    constexpr COLORREF kBarColor = RGB(0, 255, 255);
    const platform::Screen& screen = m_session->GetScreen();
    const platform::WindowManager& wm = m_session->Windows();
    for (const platform::Window* top : wm.ZOrder()) {
        if (!top->visible) {
            continue;
        }
        for (platform::Window* child : top->children) {
            if (child->id != kProgressBarControl || !child->visible) {
                continue;
            }
            const RECT client = wm.ClientRect(child);
            const int left = client.left + 1;
            // A client area from 10 to 113 gives left = 11 and width = 111 - 11 = 100.
            const int width = (client.right - 2) - left;
            const int y = (client.top + client.bottom) / 2;
            if (width <= 0 || y < 0 || y >= screen.Height()) {
                return -1;
            }
            const std::vector<RECT> shown = wm.VisibleRects(child, true);
            auto visible = [&](int x) {
                return x >= 0 && x < screen.Width() &&
                       std::any_of(shown.begin(), shown.end(), [&](const RECT& r) {
                           return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                       });
            };
            auto filled = [&](int x) { return screen.GetPixel(x, y) == kBarColor; };
            // The fill ends where a filled pixel is followed by an empty one, before the first
            // pixel or after the last; both sides of that edge must show.
            for (int n = 0; n <= width; ++n) {
                const bool before = n == 0 || (visible(left + n - 1) && filled(left + n - 1));
                const bool after = n == width || (visible(left + n) && !filled(left + n));
                if (before && after && (n > 0 || visible(left)) && (n < width || visible(left + width - 1))) {
                    // Rounds up to undo the rounding down in pos * width / 100. With width 230,
                    // position 33 fills 75 pixels, and (7500 + 229) / 230 gives 33 again. Below
                    // 100 pixels several positions share a fill, and the lowest is returned.
                    return (n * 100 + width - 1) / width;
                }
            }
            return -1;
        }
    }
    return -1;
}

} // namespace sim
