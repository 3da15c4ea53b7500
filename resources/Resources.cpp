/*
 * Finds linked-in bitmap files by id and registers that lookup, together with the dialog template
 * lookup, with the platform layer. Install hands over two functions, not data, so each resource is
 * looked up when it is asked for.
 */
#include "resources/Resources.h"

#include "platform/Gdi.h"
#include "resources/DialogTemplates.h"

#include <algorithm>
#include <array>

// Defined by Bitmaps.S, which the build generates around the drawn files.
extern "C" {
// Each pair labels the first byte of a file and the position just past its last. C linkage keeps
// the names as the assembler file spells them.
extern const BYTE qx_bitmap_132[], qx_bitmap_132_end[];
extern const BYTE qx_bitmap_133[], qx_bitmap_133_end[];
extern const BYTE qx_bitmap_151[], qx_bitmap_151_end[];
extern const BYTE qx_bitmap_152[], qx_bitmap_152_end[];
extern const BYTE qx_bitmap_153[], qx_bitmap_153_end[];
extern const BYTE qx_bitmap_154[], qx_bitmap_154_end[];
extern const BYTE qx_bitmap_155[], qx_bitmap_155_end[];
extern const BYTE qx_bitmap_156[], qx_bitmap_156_end[];
extern const BYTE qx_bitmap_157[], qx_bitmap_157_end[];
extern const BYTE qx_bitmap_158[], qx_bitmap_158_end[];
extern const BYTE qx_bitmap_159[], qx_bitmap_159_end[];
extern const BYTE qx_bitmap_160[], qx_bitmap_160_end[];
extern const BYTE qx_bitmap_172[], qx_bitmap_172_end[];
extern const BYTE qx_bitmap_173[], qx_bitmap_173_end[];
}

namespace resources {

namespace {

struct BitmapEntry {
    int id;
    const BYTE* begin;
    const BYTE* end;
};

// A new bitmap needs its pair of declarations, an entry here and a higher count. The ids have
// gaps, so they cannot serve as indexes.
const std::array<BitmapEntry, 14> kBitmaps = {{
    {132, qx_bitmap_132, qx_bitmap_132_end},
    {133, qx_bitmap_133, qx_bitmap_133_end},
    {151, qx_bitmap_151, qx_bitmap_151_end},
    {152, qx_bitmap_152, qx_bitmap_152_end},
    {153, qx_bitmap_153, qx_bitmap_153_end},
    {154, qx_bitmap_154, qx_bitmap_154_end},
    {155, qx_bitmap_155, qx_bitmap_155_end},
    {156, qx_bitmap_156, qx_bitmap_156_end},
    {157, qx_bitmap_157, qx_bitmap_157_end},
    {158, qx_bitmap_158, qx_bitmap_158_end},
    {159, qx_bitmap_159, qx_bitmap_159_end},
    {160, qx_bitmap_160, qx_bitmap_160_end},
    {172, qx_bitmap_172, qx_bitmap_172_end},
    {173, qx_bitmap_173, qx_bitmap_173_end},
}};

} // namespace

// The span points straight into the program's own data, so nothing is copied and the caller has
// nothing to free.
std::span<const BYTE> BitmapResource(int id) {
    auto it =
        std::find_if(kBitmaps.begin(), kBitmaps.end(), [id](const BitmapEntry& e) { return e.id == id; });
    if (it == kBitmaps.end()) {
        return {};
    }
    return std::span<const BYTE>(it->begin, it->end);
}

void Install() {
    platform::SetBitmapResources(&BitmapResource);
    platform::SetDialogResources(&FindDialogTemplate);
}

} // namespace resources
