#include "device/ConfigRecord.h"
#include "device/DeviceContext.h"
#include "device/Power.h"
#include "platform/LittleEndian.h"
#include "platform/Window.h"
#include "sim/ImageFormat.h"
#include "testing/DeviceTest.h"

#include <functional>

namespace {

using Sector = std::vector<uint8_t>;

// The record expected after a rebuild: size, magic and the two check words, with zeros everywhere
// else. Its calibration values are therefore zero, which is why a rebuilt record sends nothing to
// the display.
ConfigSector Rebuilt() {
    ConfigSector r{};
    platform::WriteLe32(r, 0, 320);
    platform::WriteLe32(r, 4, 0x3037);
    // The sum covers the 320 bytes before it: 0x40 + 0x01 + 0x37 + 0x30 = 0xA8, stored low byte
    // first. The next two bytes hold its 16-bit complement, 0xFF57.
    r[320] = 0xA8;
    r[321] = 0x00;
    r[322] = 0x57;
    r[323] = 0xFF;
    return r;
}

Sector AsSector(const ConfigSector& r) {
    return Sector(r.begin(), r.end());
}

class InitDeviceTest : public DeviceTest {
protected:
    Sector Sector16() { return Hw().Nand().ReadSectors(16, 1); }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void Put16(const Sector& s) { ASSERT_TRUE(Hw().Nand().WriteSectors(16, s)); }
    // Looks at the first sector of each write, so a longer write that begins at a lower sector
    // does not count.
    bool SectorWritten(DWORD sector) {
        for (const sim::NandTransfer& t : Hw().Nand().Transfers()) {
            if (t.write && t.start == sector) {
                return true;
            }
        }
        return false;
    }
};

struct ConfigCase {
    const char* what;
    std::function<void(Sector&)> change; // applied to the maker's sector 16
    bool rebuilt;
    bool calibrationSent;
    bool unreadable = false;
};

// Makes the sums right again after a change, so that only the changed field can decide whether the
// record is accepted.
void Reseal(Sector& s) {
    sim::image::SealConfigRecord(s);
}

// Byte `at` set to `value`, with the sums made right again.
std::function<void(Sector&)> Resealed(size_t at, uint8_t value) {
    return [at, value](Sector& s) {
        s[at] = value;
        Reseal(s);
    };
}

TEST_F(InitDeviceTest, ConfigSector16IsCheckedAndRebuilt) {
    const ConfigCase cases[] = {
        {"valid", [](Sector&) {}, false, true},
        {"sum one too high", [](Sector& s) { s[320]++; }, true, false},
        {"inverse not the complement", [](Sector& s) { s[322]++; }, true, false},
        {"a byte changed below the sum", [](Sector& s) { s[100] ^= 1; }, true, false},
        {"wrong magic with right sums",
         [](Sector& s) {
             s[4] = 0x38;
             Reseal(s);
         },
         true, false},
        {"wrong size with right sums",
         [](Sector& s) {
             s[0] = 0x41;
             Reseal(s);
         },
         true, false},
        {"magic's upper half not zero with right sums", Resealed(6, 0x01), true, false},
        {"size's upper half not zero with right sums", Resealed(3, 0x01), true, false},
        {"calibration value 0 is zero",
         [](Sector& s) {
             s[24] = s[25] = 0;
             Reseal(s);
         },
         false, false},
        {"calibration value 3 is zero",
         [](Sector& s) {
             s[30] = s[31] = 0;
             Reseal(s);
         },
         false, false},
        {"calibration value 1 is zero",
         [](Sector& s) {
             s[26] = s[27] = 0;
             Reseal(s);
         },
         false, true},
        {"bytes past the record are not checked", [](Sector& s) { s[400] ^= 0xFF; }, false, true},
        {"sector unreadable", [](Sector&) {}, true, false, true},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        Boot();
        Sector s = Sector16();
        c.change(s);
        Put16(s);
        if (c.unreadable) {
            Hw().Nand().AddFault({sim::NandFault::Op::Read, 16, 1});
        }
        InitDevice();
        if (c.rebuilt) {
            EXPECT_EQ(g_devCtx.configRecord, Rebuilt());
            EXPECT_EQ(Sector16(), AsSector(Rebuilt())) << "rewritten";
        } else {
            EXPECT_EQ(AsSector(g_devCtx.configRecord), s);
            EXPECT_FALSE(SectorWritten(16));
        }
        const auto& calibration = Hw().Display().Calibration();
        EXPECT_EQ(calibration.has_value(), c.calibrationSent);
        if (calibration) {
            for (size_t i = 0; i < 6; ++i) {
                EXPECT_EQ((*calibration)[i], static_cast<int16_t>(platform::ReadLe16(s, 24 + 2 * i)));
            }
        }
        EXPECT_EQ(Hw().Nand().AccessCount(), 0);
    }
}

TEST_F(InitDeviceTest, ConfigSector17NeedsOnlyItsMagic) {
    // All bytes but the magic are filler, which shows that no sum or size is checked in this
    // record.
    Sector other(512, 0x5C);
    platform::WriteLe32(other, 0, 0x3037);
    ASSERT_TRUE(Hw().Nand().WriteSectors(17, other));
    InitDevice();
    EXPECT_EQ(AsSector(g_devCtx.configRecord2), other);
    EXPECT_FALSE(SectorWritten(17));

    // The whole 32-bit word is the magic.
    for (uint32_t magic : {0x37373737u, 0x00013037u, 0x30370000u, 0x00003036u}) {
        // The values miss in different ways: 0x00013037 is right only in its low half, 0x30370000
        // has the halves swapped, and 0x00003036 is one too low.
        Boot();
        Sector wrong(512, 0x37);
        platform::WriteLe32(wrong, 0, magic);
        ASSERT_TRUE(Hw().Nand().WriteSectors(17, wrong));
        InitDevice();
        // A rebuilt second record is filled with 0xFF after its magic, unlike the first one, which
        // is filled with zeros.
        Sector expected(512, 0xFF);
        platform::WriteLe32(expected, 0, 0x3037);
        EXPECT_EQ(AsSector(g_devCtx.configRecord2), expected) << magic;
        EXPECT_EQ(Hw().Nand().ReadSectors(17, 1), expected) << magic;
    }
}

TEST_F(InitDeviceTest, WithoutTheStoreBothRecordsAreRebuiltInMemoryAndStartUpGoesOn) {
    Boot({}, "absent = NDF1:\n");
    InitDevice();
    EXPECT_EQ(g_devCtx.configRecord, Rebuilt());
    EXPECT_EQ(platform::ReadLe32(g_devCtx.configRecord2, 0), 0x3037u);
    // Byte 4 is the first one after the magic, so it shows the fill.
    EXPECT_EQ(g_devCtx.configRecord2[4], 0xFF);
    EXPECT_EQ(Hw().Backlight().Level(), 50u);
    EXPECT_EQ(Hw().Buzzer().StartCommands(), 1);
    EXPECT_FALSE(Hw().Display().Calibration());
}

TEST_F(InitDeviceTest, HardwareFieldsAndStartCommands) {
    InitDevice();
    EXPECT_EQ(g_devCtx.strModel, u"QX-TM5 ");
    EXPECT_EQ(g_devCtx.nScreenWidth, 800);
    EXPECT_EQ(g_devCtx.nScreenHeight, 480);
    EXPECT_EQ(g_devCtx.nBacklightLevel, 50);
    EXPECT_NE(g_devCtx.uPowerOnOffMsg, 0u);
    EXPECT_EQ(g_devCtx.uPowerOnOffMsg, RegisterWindowMessageW(u"QxPowerOnOff"));
    EXPECT_NE(g_devCtx.hI2c1, INVALID_HANDLE_VALUE);
    EXPECT_NE(g_devCtx.hI2c2, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Hw().I2c1().OpenHandles(), 1u) << "the bus handles stay open";
    EXPECT_EQ(Hw().I2c2().OpenHandles(), 1u);
    // The store and the backlight are opened only for their calls and closed again, in contrast to
    // the buses.
    EXPECT_EQ(Hw().Nand().OpenHandles(), 0u);
    EXPECT_EQ(Hw().Backlight().OpenHandles(), 0u);

    std::vector<sim::TraceEntry> backlight = Hw().Backlight().Calls();
    ASSERT_EQ(backlight.size(), 1u);
    EXPECT_EQ(backlight[0].code, IOCTL_BKL_SET_LEVEL);
    // The level travels as a 32-bit little-endian number, so 50 comes first and three zero bytes
    // follow.
    EXPECT_EQ(backlight[0].input, (std::vector<BYTE>{50, 0, 0, 0}));
    EXPECT_EQ(backlight[0].outputSize, 4u);
    EXPECT_TRUE(backlight[0].bytesReturnedGiven);
    std::vector<sim::TraceEntry> buzzer = Hw().Buzzer().Calls();
    ASSERT_EQ(buzzer.size(), 1u);
    EXPECT_TRUE(buzzer[0].input.empty());
    EXPECT_EQ(buzzer[0].outputSize, 0u);
    EXPECT_FALSE(buzzer[0].bytesReturnedGiven);
    std::vector<sim::TraceEntry> display = Hw().Display().Calls();
    ASSERT_EQ(display.size(), 1u);
    EXPECT_EQ(display[0].code, IOCTL_VMC_TOUCH_CALIBRATION);
    // Six values of two bytes make 12 bytes, 24 to 35 of the record.
    EXPECT_EQ(display[0].input,
              std::vector<BYTE>(g_devCtx.configRecord.begin() + 24, g_devCtx.configRecord.begin() + 36));
}

TEST_F(InitDeviceTest, ScreenSizeFallsBackOnlyWhereTheSystemSaysZero) {
    struct Case {
        const char* settings;
        int32_t width, height;
    };
    // The second case has a zero on one side only, and the third shows that a small but nonzero
    // size is kept.
    const Case cases[] = {
        {"screen_width = 0\nscreen_height = 0\n", 480, 320},
        {"screen_width = 800\nscreen_height = 0\n", 800, 320},
        {"screen_width = 480\nscreen_height = 272\n", 480, 272},
    };
    for (const Case& c : cases) {
        Boot({}, c.settings);
        InitDevice();
        EXPECT_EQ(g_devCtx.nScreenWidth, c.width) << c.settings;
        EXPECT_EQ(g_devCtx.nScreenHeight, c.height) << c.settings;
    }
}

TEST_F(InitDeviceTest, MissingBusLeavesAnInvalidHandle) {
    Boot({}, "absent = I2C2:\n");
    InitDevice();
    EXPECT_NE(g_devCtx.hI2c1, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_devCtx.hI2c2, INVALID_HANDLE_VALUE);
    Boot({}, "absent = I2C1:, BKL1:, BZR1:, VMC1:\n");
    InitDevice();
    EXPECT_EQ(g_devCtx.hI2c1, INVALID_HANDLE_VALUE);
    EXPECT_NE(g_devCtx.hI2c2, INVALID_HANDLE_VALUE);
    // The level is stored before its command is sent, so it is set even without a backlight
    // driver.
    EXPECT_EQ(g_devCtx.nBacklightLevel, 50);
}

} // namespace
