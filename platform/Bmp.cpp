// BMP file images: the bitmap resources of the program, decoded and encoded.
#include "platform/GdiTable.h"
#include "platform/LittleEndian.h"
#include "platform/Session.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// BITMAPFILEHEADER (14 bytes) and the fields of the BITMAPINFOHEADER that follows it.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Offsets count from the start of the file, so those of the info header include the 14 bytes
// before it: width is 4 bytes into that header, at 18.
constexpr size_t kOffType = 0;
constexpr size_t kOffFileSize = 2;
constexpr size_t kOffPixels = 10;
constexpr size_t kOffInfoSize = 14;
constexpr size_t kOffWidth = 18;
constexpr size_t kOffHeight = 22;
constexpr size_t kOffPlanes = 26;
constexpr size_t kOffBitCount = 28;
constexpr size_t kOffCompression = 30;
constexpr size_t kOffColoursUsed = 46;
constexpr uint16_t kMagic = 0x4D42; // "BM"

} // namespace

// Checks the headers before copying any of the image, and returns null on the first failed check.
// On success the bitmap is added to the current GdiTable, and the caller ends it with
// DeleteObject.
BitmapObject* DecodeBmp(std::span<const BYTE> file) {
    // Sizes and offsets are widened to 64 bits so that sums of 32-bit fields cannot wrap:
    // 0xFFFFFFF0 + 32 stays far beyond the file.
    const uint64_t size = file.size();
    // The length test comes first: the fixed-offset reads below end at byte 50, inside the 54
    // bytes required here.
    if (size < kFileHeaderSize + kInfoHeaderSize || ReadLe16(file, kOffType) != kMagic) {
        return nullptr;
    }
    const uint64_t declaredSize = ReadLe32(file, kOffFileSize);
    const uint64_t pixelOffset = ReadLe32(file, kOffPixels);
    const uint64_t infoSize = ReadLe32(file, kOffInfoSize);
    if (declaredSize > size || infoSize < kInfoHeaderSize || kFileHeaderSize + infoSize > size) {
        return nullptr;
    }
    const int64_t width = static_cast<int32_t>(ReadLe32(file, kOffWidth));
    const int64_t rawHeight = static_cast<int32_t>(ReadLe32(file, kOffHeight));
    // Negated in 64 bits, since 0x80000000 has no positive counterpart in 32; it becomes
    // 2147483648 and fails the side limit.
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    const int bitCount = ReadLe16(file, kOffBitCount);
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        ReadLe16(file, kOffPlanes) != 1 || ReadLe32(file, kOffCompression) != BI_RGB ||
        (bitCount != 1 && bitCount != 8 && bitCount != 24)) {
        return nullptr;
    }
    const uint64_t paletteOffset = kFileHeaderSize + infoSize;
    uint64_t paletteCount = 0;
    if (bitCount != 24) {
        const uint64_t full = uint64_t{1} << bitCount;
        const uint64_t used = ReadLe32(file, kOffColoursUsed);
        if (used > full) {
            return nullptr;
        }
        paletteCount = used == 0 ? full : used;
    }
    // Rows are padded to whole 32-bit units: 7 pixels of 24 bits are 168 bits, rounded up to 6
    // units, or 24 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32) * 4;
    const uint64_t imageSize = stride * static_cast<uint64_t>(height);
    // A gap between palette and pixels is accepted, an overlap is not.
    if (pixelOffset < paletteOffset + paletteCount * 4 || pixelOffset + imageSize > size) {
        return nullptr;
    }
    std::vector<RGBQUAD> palette(paletteCount);
    for (uint64_t i = 0; i < paletteCount; ++i) {
        const size_t at = static_cast<size_t>(paletteOffset + i * 4);
        palette[i] = RGBQUAD{file[at], file[at + 1], file[at + 2], 0};
    }
    auto bitmap = std::make_unique<BitmapObject>(static_cast<int>(width), static_cast<int>(height), bitCount,
                                                 rawHeight > 0, std::move(palette));
    // Rows are copied as stored, padding and order included; the rawHeight > 0 flag above tells
    // the bitmap which row comes first.
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(pixelOffset), static_cast<size_t>(imageSize),
                bitmap->Bits());
    return GdiTable::Current().Add(std::move(bitmap));
}

std::vector<BYTE> EncodeBmp(const BitmapObject& bitmap) {
    std::vector<RGBQUAD> palette = bitmap.Palette();
    const bool masks = bitmap.BitCount() == 16;
    // A colour count of 0 would mean a full table: an indexed image always lists its colours.
    if (palette.empty() && (bitmap.BitCount() == 1 || bitmap.BitCount() == 8)) {
        // One black entry makes the count 1, so DecodeBmp reads 4 table bytes instead of expecting
        // 1024 for 8 bits.
        palette.push_back(RGBQUAD{0, 0, 0, 0});
    }
    const uint32_t tableSize = masks ? 12u : static_cast<uint32_t>(palette.size() * 4);
    const uint32_t pixelOffset = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize) + tableSize;
    const auto imageSize = static_cast<uint32_t>(bitmap.BitsSize());
    std::vector<BYTE> out;
    out.reserve(pixelOffset + imageSize);
    AppendLe16(out, kMagic);
    AppendLe32(out, pixelOffset + imageSize);
    AppendLe32(out, 0);
    AppendLe32(out, pixelOffset);
    AppendLe32(out, kInfoHeaderSize);
    AppendLe32(out, static_cast<uint32_t>(bitmap.Width()));
    // A negative height marks top-down rows, which DecodeBmp turns back into the flag.
    AppendLe32(out, static_cast<uint32_t>(bitmap.BottomUp() ? bitmap.Height() : -bitmap.Height()));
    AppendLe16(out, 1);
    AppendLe16(out, static_cast<uint16_t>(bitmap.BitCount()));
    AppendLe32(out, masks ? BI_BITFIELDS : BI_RGB);
    AppendLe32(out, imageSize);
    AppendLe32(out, 2835); // 72 dots per inch
    AppendLe32(out, 2835);
    AppendLe32(out, masks ? 0u : static_cast<uint32_t>(palette.size()));
    AppendLe32(out, 0);
    if (masks) {
        // Red, green and blue masks of a 5-6-5 pixel; these 12 bytes take the table's place.
        AppendLe32(out, 0xF800);
        AppendLe32(out, 0x07E0);
        AppendLe32(out, 0x001F);
    }
    for (const RGBQUAD& q : palette) {
        out.insert(out.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    }
    out.insert(out.end(), bitmap.Bits(), bitmap.Bits() + imageSize);
    return out;
}

// Null takes the lookup away again, after which LoadBitmapW returns null whatever the id.
void SetBitmapResources(BitmapResourceLookup lookup) {
    Session::Current().bitmapResources = lookup;
}

} // namespace platform

HBITMAP LoadBitmapW(HINSTANCE, int resourceId) {
    platform::BitmapResourceLookup lookup = platform::Session::Current().bitmapResources;
    if (lookup == nullptr) {
        return nullptr;
    }
    // The bytes must stay valid until DecodeBmp has copied them.
    std::span<const BYTE> file = lookup(resourceId);
    if (file.empty()) {
        return nullptr;
    }
    HBITMAP bitmap = platform::DecodeBmp(file);
    if (bitmap != nullptr) {
        bitmap->resourceId = resourceId;
    }
    return bitmap;
}
