#include "fuzz/FuzzHarness.h"

#include "device/DeviceContext.h"
#include "platform/Debug.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

namespace qxfuzz {

namespace {

// Inputs between two boots of the made device: its drivers keep every transfer they saw.
constexpr unsigned kInputsPerBoot = 2000;

// glibc loads its code page 932 converter when a conversion opens and unloads it when the last
// one closes, so every text field of a record would load it again; one conversion kept open for the
// whole process keeps it loaded.
void KeepCodePageLoaded() {
    static const iconv_t kept = iconv_open("UTF-16LE", "CP932");
    static const iconv_t keptBack = iconv_open("CP932", "UTF-16LE");
    (void)kept;
    (void)keptBack;
}

void ResetContext() {
    g_devCtx = DeviceContext{};
    g_devCtx.strModel = u"QX-TM5 ";
}

} // namespace

void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz: property broken: %s\n", property);
        std::abort();
    }
}

BareDevice::BareDevice() {
    KeepCodePageLoaded();
    for (const char* volume : {"root", "card", "nand", "nand2", "windows"}) {
        std::filesystem::create_directories(m_temp.Path() / volume);
    }
    m_session = std::make_unique<platform::Session>(platform::BootConfig{m_temp.Path()});
}

BareDevice& BareDevice::Get() {
    static BareDevice device;
    ResetContext();
    device.m_session->Debug().Clear();
    return device;
}

MadeDevice::MadeDevice() : m_device(std::make_unique<qxtest::ScratchDevice>()) {
    KeepCodePageLoaded();
    Require(m_device->Ok(), "the device maker makes a device that boots");
    std::filesystem::create_directories(m_device->Dir() / "card");
}

MadeDevice& MadeDevice::Get() {
    static MadeDevice device;
    device.Next();
    return device;
}

void MadeDevice::Next() {
    if (++m_inputs % kInputsPerBoot == 0) {
        Require(m_device->Reboot(), "the made device boots again");
    }
    ResetContext();
    m_device->Hw().Trace().Clear();
    m_device->Session().Debug().Clear();
}

void PutFile(const std::filesystem::path& path, Input bytes, uint64_t at) {
    // Plain calls: a stream would cost more than the target's own work on small inputs.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Require(fd >= 0, "the input's file opens in the device folder");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    Require(done == bytes.size(), "the input is written to the device folder");
}

} // namespace qxfuzz
