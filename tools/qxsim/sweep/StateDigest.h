// The state of a device folder as a digest that follows a run's operations: what the device keeps
// apart from its card (the NAND image by 64 KiB chunk, the MCU image, every other file and folder
// with its name, its read-only bit and its bytes). The device starts from nothing else, so two cuts
// whose states have one digest recover alike, and the sweep runs the recovery of each once. After
// an operation only what it names is read again: a NAND write its chunks, an MCU write the MCU
// image, a file operation its files (and the listing), so that a digest at every cut of a run costs
// little more than the run.
#pragma once

#include "sim/FaultPlan.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qxsim::sweep {

class StateDigest {
public:
    using Hash = std::array<unsigned char, 16>;

    // Reads the whole folder `dir`; false with a one-line reason.
    bool Load(const std::filesystem::path& dir, std::string* error);
    // After `op` changed the folder: reads again what it names. False with a reason when that
    // cannot be read.
    bool Changed(const sim::Operation& op, std::string* error);
    // 32 hex digits. What changes without an operation of the fault layer is read again first: the
    // registry and the settings, and the MCU's image, whose state the MCU changes on its own (a
    // firmware check that ends, an error).
    std::string Digest();

    // What a torn `op` may change, kept so that it can be put back: a branch that tears the
    // operation does so in the same folder as the run that goes on. Nothing for an operation of a
    // kind that cannot be put back.
    struct Saved {
        std::filesystem::path file;
        bool existed = false;
        bool whole = false; // the whole file (else `bytes` at `offset`)
        uint64_t offset = 0;
        std::vector<unsigned char> bytes;
        struct stat st {};
    };
    std::optional<Saved> Save(const sim::Operation& op, std::string* error) const;
    // Puts back what `saved` kept; false with a reason.
    static bool Restore(const Saved& saved, std::string* error);

private:
    struct Entry {
        bool folder = false;
        bool readOnly = false;
        uint64_t size = 0;
        Hash hash{};
    };
    bool HashChunks(uint64_t first, uint64_t last, std::string* error);
    bool Rescan(const std::set<std::string>& dirty, std::string* error);
    void RefreshUnobserved();

    std::filesystem::path m_dir;
    std::map<std::string, Entry> m_entries; // by path inside the folder, '/' between names
    std::vector<Hash> m_chunks;             // of nand.img
    uint64_t m_nandSize = 0;
};

} // namespace qxsim::sweep
