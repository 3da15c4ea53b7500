/*
 * Recomputes the stored sums in a copy of the input, leaving the caller's bytes as they were.
 */
#include "fuzz/SealedInputs.h"

#include "platform/LittleEndian.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/PatchPackage.h"

namespace qxfuzz {

std::vector<uint8_t> SealedPatchList(std::span<const uint8_t> package) {
    std::vector<uint8_t> sealed(package.begin(), package.end());
    for (const qxpkg::RecordView& view : qxpkg::WalkRecords(package).records) {
        std::span<uint8_t> record = std::span(sealed).subspan(view.offset, qxpkg::kRecordSize);
        // A file record declaring 100 data bytes with only 60 in its view keeps its stored data
        // sum.
        if (platform::ReadLe32(record, qxpkg::kRecType) == qxpkg::kTypeFile &&
            view.data.size() == platform::ReadLe32(record, qxpkg::kFileDataSize)) {
            platform::WriteLe32(record, qxpkg::kFileDataSum, sim::image::Sum32(view.data));
        }
        // Comes last because the data sum written above lies inside the record.
        qxpkg::SealRecord(record);
    }
    return sealed;
}

std::vector<uint8_t> SealedSystemBox(std::span<const uint8_t> file) {
    std::vector<uint8_t> sealed(file.begin(), file.end());
    // The inverse sum takes two bytes; a file ending after its first is returned unchanged.
    if (sealed.size() >= sim::image::kSystemBoxSumInv + 2) {
        sim::image::SealSystemBox(sealed);
    }
    return sealed;
}

} // namespace qxfuzz
