// For tests: d.dat patch lists from the package tool's library, and a device folder to put them in.
// A built package is right by construction; a test then changes one byte or field to break it.
#pragma once

#include "device/DeviceContext.h"
#include "packages/PatchList.h"
#include "platform/LittleEndian.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "sim/ImageFormat.h"
#include "testing/SeededBytes.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pkgtest {

using Bytes = std::vector<uint8_t>;
using qxpkg::Patch;
using qxpkg::PatchFile;

inline Patch MakePatch(std::string version, std::string base, std::vector<PatchFile> files = {},
                       std::string model = std::string(qxpkg::kSeriesName)) {
    Patch p;
    p.version = std::move(version);
    p.baseVersion = std::move(base);
    p.model = std::move(model);
    p.files = std::move(files);
    return p;
}

inline PatchFile Write(std::u16string path, Bytes data) {
    PatchFile f;
    f.path = std::move(path);
    f.data = std::move(data);
    f.modified = 1700000000;
    return f;
}

inline PatchFile Delete(std::u16string path) {
    PatchFile f;
    f.path = std::move(path);
    f.action = qxpkg::kActionDelete;
    return f;
}

inline uint32_t Sum32(const Bytes& b) {
    return sim::image::Sum32(b);
}

// The records of `patches` as given, without the package builder's checks: fixtures for packages
// that the device must handle or refuse although the tool would not build them.
inline Bytes BuildPatchList(const std::vector<Patch>& patches) {
    Bytes out;
    for (const Patch& p : patches) {
        qxpkg::AppendPatch(out, p);
    }
    return out;
}

// Changes a 32-bit field of the record at `record` and seals the record again.
inline void SetRecordField(Bytes& package, size_t record, size_t field, uint32_t value) {
    std::span<uint8_t> r = std::span(package).subspan(record, PATCH_RECORD_SIZE);
    platform::WriteLe32(r, field, value);
    qxpkg::SealRecord(r);
}

using qxtest::Filled;

// A device folder with its volumes and a boot on it, the device context reset.
class DeviceFolderTest : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* d : {"root", "card", "nand", "nand2", "windows"}) {
            std::filesystem::create_directories(dir.Path() / d);
        }
        g_devCtx = DeviceContext{};
        g_devCtx.strModel = u"QX-TM5 ";
        session = std::make_unique<platform::Session>(platform::BootConfig{dir.Path()});
    }
    void TearDown() override {
        session.reset();
        g_devCtx = DeviceContext{};
    }

    std::filesystem::path Host(const std::string& rel) const { return dir.Path() / rel; }
    void Put(const std::string& rel, const Bytes& bytes) const {
        std::filesystem::create_directories(Host(rel).parent_path());
        std::ofstream(Host(rel), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    qxtest::TempDir dir;
    std::unique_ptr<platform::Session> session;
};

} // namespace pkgtest
