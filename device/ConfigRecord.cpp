/*
 * Loads the two configuration sectors into the device context, judges them, and rebuilds or
 * rewrites them. Loading zeroes both copies first, so a store that does not open leaves records
 * that fail their checks. A reset changes the context copy before the write, so that copy is new
 * even when the write fails.
 */
#include "device/ConfigRecord.h"

#include "device/ByteSum.h"
#include "device/DeviceContext.h"
#include "device/NandStore.h"
#include "device/ScopedHandle.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"

namespace {

// The sum stops short of the two sum fields, so storing them does not change it.
uint16_t RecordSum(const ConfigSector& record) {
    return ByteSum16(std::span<const BYTE>(record).first(CONFIG_RECORD_SIZE));
}

void ReadSector(HANDLE store, DWORD sector, ConfigSector& into) {
    platform::MappedBuffer buffer(into);
    SG_REQ request;
    request.sr_start = sector;
    request.sr_num_sec = 1;
    request.sr_num_sg = 1;
    request.sb_buf = buffer.Address();
    request.sb_len = static_cast<DWORD>(into.size());
    DiskTransfer(store, IOCTL_DISK_READ, request);
}

} // namespace

void LoadConfigSectors() {
    g_devCtx.configRecord.fill(0);
    g_devCtx.configRecord2.fill(0);
    SetNandAccess(true);
    {
        // The inner block ends the handle's life before NAND access is switched off.
        ScopedHandle store(OpenNandStore());
        if (store) {
            ReadSector(store.Get(), CONFIG_SECTOR, g_devCtx.configRecord);
            ReadSector(store.Get(), CONFIG_SECTOR2, g_devCtx.configRecord2);
        }
    }
    SetNandAccess(false);
}

// An all-zero record has the matching sum 0 but fails on the inverse, which would have to be
// 0xFFFF.
bool IsConfigRecordValid(const ConfigSector& record) {
    uint16_t sum = RecordSum(record);
    return platform::ReadLe16(record, CFG_SUM) == sum &&
           platform::ReadLe16(record, CFG_SUM_INV) == 0xFFFF - sum &&
           platform::ReadLe32(record, CFG_SIZE) == CONFIG_RECORD_SIZE &&
           platform::ReadLe32(record, CFG_MAGIC) == CONFIG_MAGIC;
}

bool IsConfigRecord2Valid(const ConfigSector& record) {
    return platform::ReadLe32(record, 0) == CONFIG_MAGIC;
}

// Value 5 is read at 24 + 10 = 34; a stored 0xFFFE comes back as -2.
int16_t TouchCalibrationValue(const ConfigSector& record, size_t i) {
    return static_cast<int16_t>(platform::ReadLe16(record, CFG_TOUCH_CAL + 2 * i));
}

BOOL ResetConfigRecord() {
    ConfigSector& record = g_devCtx.configRecord;
    record.fill(0);
    platform::WriteLe32(record, CFG_SIZE, CONFIG_RECORD_SIZE);
    platform::WriteLe32(record, CFG_MAGIC, CONFIG_MAGIC);
    return WriteConfigRecord(record);
}

BOOL ResetConfigRecord2() {
    ConfigSector& record = g_devCtx.configRecord2;
    record.fill(0xFF);
    platform::WriteLe32(record, 0, CONFIG_MAGIC);
    return WriteNandSectors(CONFIG_SECTOR2, record);
}

BOOL WriteConfigRecord(ConfigSector& record) {
    uint16_t sum = RecordSum(record);
    // One little-endian word fills both fields: a freshly reset record sums to 0xA8, so 0xFF5700A8
    // is written.
    platform::WriteLe32(record, CFG_SUM, sum | (static_cast<DWORD>(0xFFFF - sum) << 16));
    return WriteNandSectors(CONFIG_SECTOR, record);
}
