// What the fuzz targets share: the device folders they run on, made once per process in the host's
// temporary folder, the files they put an input into, and the check that stops a run when the code
// under test breaks a property it must keep whatever its input.
//
// A target defines LLVMFuzzerTestOneInput. Built with libFuzzer (the fuzz preset) it is a fuzzer;
// built otherwise, ReplayMain.cpp runs it over the files and folders named on its command line.
#pragma once

#include "platform/Session.h"
#include "testing/ScratchDevice.h"
#include "testing/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qxfuzz {

using Input = std::span<const uint8_t>;

// Ends the process with the broken property on stderr when `holds` is false; libFuzzer keeps the
// input that did it.
void Require(bool holds, const char* property);

// A boot on a folder with the device's volumes (root, card, nand, nand2, windows) and nothing
// else: no drivers, no NAND store. For targets that only need files.
class BareDevice {
public:
    // The process's one bare device, with the device context reset to the model "QX-TM5 ".
    static BareDevice& Get();

    const std::filesystem::path& Dir() const { return m_temp.Path(); }
    platform::Session& Session() { return *m_session; }

private:
    BareDevice();

    qxtest::TempDir m_temp{"qxfuzz"};
    std::unique_ptr<platform::Session> m_session;
};

// The device maker's device with its simulated hardware. The drivers keep a trace of every call
// and the debug channel every line; both are emptied before each input, and the device is booted
// afresh every so many inputs so that nothing a driver keeps grows without end.
class MadeDevice {
public:
    // The process's one made device, ready for the next input.
    static MadeDevice& Get();

    qxtest::ScratchDevice& Dev() { return *m_device; }

private:
    MadeDevice();
    void Next();

    std::unique_ptr<qxtest::ScratchDevice> m_device;
    unsigned m_inputs = 0;
};

// Writes `bytes` as the host file `path`, replacing what was there; with `at`, the bytes start at
// that offset and the file holds nothing (a hole) before them.
void PutFile(const std::filesystem::path& path, Input bytes, uint64_t at = 0);

} // namespace qxfuzz
