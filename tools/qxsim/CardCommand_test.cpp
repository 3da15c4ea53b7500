#include "Commands.h"

#include "platform/LittleEndian.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PatchPackage.h"
#include "tools/qxsim/sweep/DeviceStates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace qxsim {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> DictionaryPackage(const fs::path& dir) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir / "card")) {
        if (e.path().filename().string().ends_with("d.dat")) {
            std::ifstream in(e.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(in), {}};
        }
    }
    return {};
}

// A card is a function of its options: two made one after the other are the same bytes, and the
// dictionary's files carry times of the card's own (in 2026), not the host's clock.
TEST(CardCommandTest, TheSameOptionsMakeTheSameDictionaryPackage) {
    qxtest::TempDir temp("qxcardsame");
    std::string error;
    ASSERT_TRUE(sweep::MakeState(*sweep::FindState("dic"), temp.Path() / "a", nullptr, &error)) << error;
    ASSERT_TRUE(sweep::MakeState(*sweep::FindState("dic"), temp.Path() / "b", nullptr, &error)) << error;
    const std::vector<uint8_t> a = DictionaryPackage(temp.Path() / "a");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, DictionaryPackage(temp.Path() / "b"));
    size_t files = 0;
    for (const qxpkg::RecordView& r : qxpkg::WalkRecords(a).records) {
        if (platform::ReadLe32(r.record, qxpkg::kRecType) != qxpkg::kTypeFile) {
            continue;
        }
        ++files;
        const int64_t modified =
            static_cast<int64_t>(platform::ReadLe32(r.record, qxpkg::kFileModified) |
                                 (uint64_t{platform::ReadLe32(r.record, qxpkg::kFileModified + 4)} << 32));
        EXPECT_GE(modified, 1767225600) << "record at " << r.offset;
        EXPECT_LT(modified, 1798761600) << "record at " << r.offset;
    }
    EXPECT_GT(files, 1u);
}

} // namespace
} // namespace qxsim
