// For tests: small d.dat patch lists built field by field, and a device folder to put them in.
// A built package is right by construction; a test then changes one byte or field to break it.
#pragma once

#include "device/DeviceContext.h"
#include "packages/PatchList.h"
#include "platform/LittleEndian.h"
#include "platform/Session.h"
#include "platform/TempDeviceDir.h"
#include "platform/Text.h"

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

struct FileEntry {
    std::u16string path;
    Bytes data;
    DWORD action = PATCH_ACTION_WRITE;
    DWORD flags = 0;
    // Changes just the announced size and the padding that BuildPatchList derives from it; both
    // sums and the file size still follow `data`.
    std::optional<DWORD> dataSize; // what the record announces, when not the data's size
};

struct Patch {
    std::string version;
    std::string base;
    std::vector<FileEntry> files;
    std::string model = "QX-TM5";
};

inline uint32_t Sum32(const Bytes& b) {
    uint32_t s = 0;
    for (uint8_t x : b) {
        s += x;
    }
    return s;
}

// Stores wRecSum and wRecSumInv so that the record's own sum holds.
inline void SealRecord(std::span<uint8_t> record) {
    uint32_t s = 0;
    for (size_t i = 0; i < CPatchRecord::kRecSum; ++i) {
        s += record[i];
    }
    // The four bytes of the two sum fields add 510 whatever the sum is, because each byte of the
    // inverse completes one of the sum to 255. Bytes adding up to 1000 give 1510 = 0x05E6 and the
    // inverse 0xFA19, and E6 + 05 + 19 + FA is 510 again.
    uint16_t sum = static_cast<uint16_t>(s + 510);
    platform::WriteLe16(record, CPatchRecord::kRecSum, sum);
    platform::WriteLe16(record, CPatchRecord::kRecSumInv, static_cast<uint16_t>(0xFFFF - sum));
}

// The record starts as zeros, so a text shorter than its field is followed by zeros. Each text is
// copied whole and must fit its field. Sealing comes last, since the sum covers the fields filled
// in here.
inline Bytes HeaderRecord(const Patch& p) {
    Bytes r(PATCH_RECORD_SIZE);
    platform::WriteLe32(r, CPatchRecord::kRecSize, PATCH_RECORD_SIZE);
    platform::WriteLe32(r, CPatchRecord::kRecType, PATCH_RECORD_HEADER);
    std::copy(p.model.begin(), p.model.end(), r.begin() + CPatchRecord::kModel);
    std::copy(p.version.begin(), p.version.end(), r.begin() + CPatchRecord::kVersion);
    std::copy(p.base.begin(), p.base.end(), r.begin() + CPatchRecord::kBaseVersion);
    SealRecord(r);
    return r;
}

inline Bytes FileRecord(const FileEntry& f) {
    Bytes r(PATCH_RECORD_SIZE);
    platform::WriteLe32(r, CPatchRecord::kRecSize, PATCH_RECORD_SIZE);
    platform::WriteLe32(r, CPatchRecord::kRecType, PATCH_RECORD_FILE);
    for (size_t i = 0; i < f.path.size(); ++i) {
        platform::WriteLe16(r, CPatchRecord::kPath + 2 * i, f.path[i]);
    }
    // An action other than PATCH_ACTION_WRITE gets a file size of 0, while both sums and the data
    // size still describe `data`.
    DWORD size = f.action == PATCH_ACTION_WRITE ? static_cast<DWORD>(f.data.size()) : 0;
    platform::WriteLe32(r, CPatchRecord::kFileSize, size);
    platform::WriteLe32(r, CPatchRecord::kFileSum, Sum32(f.data));
    platform::WriteLe32(r, CPatchRecord::kModified, 1700000000);
    platform::WriteLe32(r, CPatchRecord::kFlags, f.flags);
    platform::WriteLe32(r, CPatchRecord::kDataSize, f.dataSize.value_or(static_cast<DWORD>(f.data.size())));
    platform::WriteLe32(r, CPatchRecord::kDataSum, Sum32(f.data));
    platform::WriteLe32(r, CPatchRecord::kAction, f.action);
    SealRecord(r);
    return r;
}

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Each data block is filled up to a multiple of 512 bytes with 0xEE, bytes that no reader may use.
inline Bytes BuildPatchList(const std::vector<Patch>& patches) {
    Bytes out;
    for (const Patch& p : patches) {
        Append(out, HeaderRecord(p));
        for (const FileEntry& f : p.files) {
            Append(out, FileRecord(f));
            Append(out, f.data);
            DWORD announced = f.dataSize.value_or(static_cast<DWORD>(f.data.size()));
            // Rounds the announced size up: 1000 becomes 1024, 512 stays and 0 needs no block.
            // Widening to size_t comes first, so that on a 64-bit build a size near the DWORD
            // maximum does not wrap in the addition.
            size_t blocks = (size_t{announced} + PATCH_DATA_BLOCK - 1) / PATCH_DATA_BLOCK * PATCH_DATA_BLOCK;
            // With 10 bytes announced as 600 the filler is 1024 - 10 = 1014. Data longer than the
            // rounded size is kept whole and gets no filler, as std::min holds the difference at
            // 0.
            out.resize(out.size() + (blocks - std::min(blocks, f.data.size())), 0xEE);
        }
    }
    return out;
}

// The same seed gives the same bytes on each run. Adding 1 keeps seed 0 from starting at 0, and
// the bytes come from bits 16 to 23 because the low bits of such a generator repeat after short
// periods.
inline Bytes Filled(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A device folder with its volumes and a boot on it, the device context reset.
class DeviceFolderTest : public ::testing::Test {
protected:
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

    // Declared before `session` and so destroyed after it: the folder outlives a session running
    // on it.
    platform::TempDeviceDir dir;
    std::unique_ptr<platform::Session> session;
};

} // namespace pkgtest
