/*
 * Answers the control calls of one simulated driver from two values in memory: an eight-byte
 * setting that is written to a host file on each change, and six calibration numbers that last
 * only as long as the object. Requests come in through Handle, which checks the buffer size first;
 * a wrong size is reported with Fault and leaves the held values as they were.
 */
#include "sim/DisplayController.h"

#include "platform/LittleEndian.h"
#include "platform/Session.h"
#include "sim/HostFile.h"

#include <algorithm>
#include <string>

namespace sim {

DisplayController::DisplayController(std::shared_ptr<DriverTrace> trace, platform::Session& session,
                                     std::filesystem::path settingFile)
    : TracedDriver(u"VMC1:", std::move(trace)), m_file(std::move(settingFile)) {
    HostFile file;
    // A file that is missing or shorter than eight bytes leaves m_setting at its default. The path
    // is read from m_file because settingFile has already been moved from.
    if (file.Open(m_file) && file.Size() >= m_setting.size()) {
        file.ReadAt(0, m_setting);
    }
    m_updateEvent = std::make_shared<platform::EventObject>(false, false);
    session.Objects().Add(kBacklightUpdateEvent, m_updateEvent);
}

void DisplayController::SetSetting(const DisplaySettingBytes& setting) {
    m_setting = setting;
    Save();
}

bool DisplayController::Save() const {
    HostFile file;
    if (!file.Open(m_file) && !file.Create(m_file)) {
        return false;
    }
    return file.WriteAt(0, m_setting);
}

BOOL DisplayController::Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD*) {
    switch (code) {
    case kVmcGetDisplaySetting:
        if (out.size() < m_setting.size()) {
            Fault("display setting read into " + std::to_string(out.size()) + " bytes, expected 8");
            return FALSE;
        }
        std::copy(m_setting.begin(), m_setting.end(), out.begin());
        return TRUE;
    case kVmcSetDisplaySetting:
        if (in.size() < m_setting.size()) {
            Fault("display setting of " + std::to_string(in.size()) + " bytes, expected 8");
            return FALSE;
        }
        // The new bytes are in memory before Save runs; the answer tells whether they also reached
        // the file.
        std::copy_n(in.begin(), m_setting.size(), m_setting.begin());
        return Save() ? TRUE : FALSE;
    case kVmcTouchCalibration: {
        if (in.size() != 12) {
            Fault("touch calibration of " + std::to_string(in.size()) + " bytes, expected 12");
            return FALSE;
        }
        std::array<int16_t, 6> values{};
        // Six signed values lie at byte offsets 0, 2, up to 10, low byte first, so the bytes FF FF
        // give -1.
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<int16_t>(platform::ReadLe16(in, 2 * i));
        }
        m_calibration = values;
        return TRUE;
    }
    default:
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
}

} // namespace sim
