// A host file of the device folder that a simulated part keeps open (the NAND image, the MCU's
// flash). Reads past the end give zeros, as an unwritten sparse region does; writes go to the file
// at once, so a run that stops leaves what was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace sim {

class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    HostFile(HostFile&& other) noexcept;
    HostFile& operator=(HostFile&& other) noexcept;

    // Opens an existing file for reading and writing; false when it does not open.
    bool Open(const std::filesystem::path& path);
    // Creates (or empties) a file for writing.
    bool Create(const std::filesystem::path& path);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    uint64_t Size() const;
    bool Resize(uint64_t size);
    bool ReadAt(uint64_t offset, std::span<uint8_t> bytes) const;
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    bool Sync();

private:
    int m_fd = -1;
};

} // namespace sim
