// The fixture of the image writer tests: the updater fixture with the packages put on the card,
// the NAND image of the device folder read back, and the NAND driver's transfers without the
// region lookup's own reads (the partition table and the OS trailers), so that a test compares
// the writers' and the checks' transfers with a list.
#pragma once

#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "sim/NandDriver.h"
#include "testing/UpdaterTest.h"
#include "ui/StepDlg.h"

#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace qxtest {

// An updater under automatic advance that keeps its caption after every step: the window is gone
// once DoModal has returned.
template <class Dlg> class CaptionedDlg : public Dlg {
public:
    explicit CaptionedDlg(CStringView title) : Dlg(title, nullptr) { this->m_dwState = STATE_AUTO_ADVANCE; }
    int32_t DoStep(int32_t step, LPARAM lParam) override {
        int32_t result = Dlg::DoStep(step, lParam);
        caption = this->GetWindowText();
        return result;
    }
    CString caption;
};

// One disk transfer as the NAND driver received it.
struct Xfer {
    bool write = false;
    DWORD start = 0;
    DWORD sectors = 0;
    DWORD length = 0; // sb_len
    bool operator==(const Xfer&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Xfer& x) {
    return out << (x.write ? "W " : "R ") << x.start << " x" << x.sectors << " len " << x.length;
}
inline Xfer W(DWORD start, DWORD sectors, DWORD length) {
    return {true, start, sectors, length};
}
inline Xfer R(DWORD start, DWORD sectors, DWORD length) {
    return {false, start, sectors, length};
}

class ImageWriterTest : public UpdaterTest {
protected:
    static constexpr DWORD kBoot = sim::NandLayout::BootArea();
    static constexpr DWORD kBackup = kBoot + 1024;
    static constexpr DWORD kFlag = kBoot - 4;
    static constexpr DWORD kCopy1 = sim::NandLayout::OsCopy(1);
    static constexpr DWORD kCopy2 = sim::NandLayout::OsCopy(2);
    static constexpr DWORD kDiag = sim::NandLayout::DiagArea();

    // Boot of the updater fixture, remembered for the checks at the end of the test; the transfers
    // of the start-up (configuration sectors, installed versions) are not counted.
    void BootDevice() {
        Boot();
        m_booted = !HasFatalFailure();
        m_firstTransfer = m_booted ? Hw().Nand().Transfers().size() : 0;
    }
    void TearDown() override {
        CheckDevice();
        UpdaterTest::TearDown();
    }
    // Ends the device and removes its folder, for the next case of a table.
    void Restart() {
        CheckDevice();
        UpdaterTest::TearDown();
        m_booted = false;
        std::filesystem::remove_all(Dir());
    }

    // The package folder of the made device on the card.
    void PutPackage(const std::string& name, const Bytes& bytes) {
        Put("card/private/zuriviv/QXTM5/TM5_" + name, bytes);
    }

    // Sectors of DIR/nand.img.
    Bytes NandSectors(DWORD start, DWORD count) const {
        std::ifstream in(Host("nand.img"), std::ios::binary);
        Bytes bytes(size_t{count} * 512);
        in.seekg(static_cast<std::streamoff>(uint64_t{start} * 512));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    // The NAND transfers since the boot, without the lookup's own one-sector reads.
    std::vector<Xfer> Transfers() {
        std::vector<Xfer> out;
        for (const sim::NandTransfer& t : Since()) {
            bool lookup = !t.write && t.sectors == 1 &&
                          (t.start == 0 || t.start == kCopy1 + sim::image::kOsTrailerSector ||
                           t.start == kCopy2 + sim::image::kOsTrailerSector);
            if (!lookup) {
                out.push_back({t.write, t.start, t.sectors, t.length});
            }
        }
        return out;
    }
    // The writes into the sectors [first, first + count).
    std::vector<Xfer> WritesInto(DWORD first, DWORD count) {
        std::vector<Xfer> out;
        for (const Xfer& x : Transfers()) {
            if (x.write && x.start < uint64_t{first} + count && first < uint64_t{x.start} + x.sectors) {
                out.push_back(x);
            }
        }
        return out;
    }
    // Clock times of the attempts: the times at which the partition table was read, each once.
    std::vector<uint64_t> TableReadTimes() {
        std::vector<uint64_t> times;
        for (const sim::NandTransfer& t : Since()) {
            if (!t.write && t.start == 0 && (times.empty() || times.back() != t.time)) {
                times.push_back(t.time);
            }
        }
        return times;
    }

    // The debug lines, as ASCII, and how many match `pattern` whole.
    std::vector<std::string> DebugLines() {
        std::vector<std::string> lines;
        for (const std::u16string& l : Session().Debug().Texts()) {
            lines.emplace_back(l.begin(), l.end());
        }
        return lines;
    }
    size_t CountLines(const std::string& pattern) {
        std::regex re(pattern);
        size_t n = 0;
        for (const std::string& l : DebugLines()) {
            n += std::regex_match(l, re) ? 1 : 0;
        }
        return n;
    }
    size_t ErrorLines() { return CountLines("ERROR: .*"); }

    // Puts OS copy 2 in use: copy 2 gets a valid trailer, copy 1 loses its own.
    void UseCopy2() {
        Bytes trailer(512);
        sim::image::WriteOsTrailer(trailer, sim::image::kOsImageLength);
        ASSERT_TRUE(Hw().Nand().WriteSectors(kCopy2 + sim::image::kOsTrailerSector, trailer));
        ASSERT_TRUE(Hw().Nand().WriteSectors(kCopy1 + sim::image::kOsTrailerSector, Bytes(512)));
    }

private:
    std::vector<sim::NandTransfer> Since() {
        const std::vector<sim::NandTransfer>& all = Hw().Nand().Transfers();
        return {all.begin() + static_cast<std::ptrdiff_t>(m_firstTransfer), all.end()};
    }
    // Every run leaves the store as it found it: no protocol fault, the access switched off, no
    // handle open.
    void CheckDevice() {
        if (!m_booted) {
            return;
        }
        EXPECT_TRUE(Hw().ProtocolFaults().empty()) << Hw().ProtocolFaults().front().text;
        EXPECT_EQ(Hw().Nand().AccessCount(), 0) << "the access switch is given back";
        EXPECT_EQ(Hw().Nand().OpenHandles(), 0u);
    }

    bool m_booted = false;
    size_t m_firstTransfer = 0;
};

} // namespace qxtest
