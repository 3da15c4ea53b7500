#include "tools/qxpkg/PatchPackage.h"

#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "sim/ImageFormat.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace qxpkg {

namespace {

using platform::ReadLe16;
using platform::ReadLe32;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Key for comparing paths without regard to case. One UTF-16 unit is folded at a time, so the
// length stays.
std::u16string Folded(std::u16string_view path) {
    std::u16string folded(path);
    std::transform(folded.begin(), folded.end(), folded.begin(), platform::FoldCase);
    return folded;
}

std::string Utf8(std::u16string_view text) {
    return platform::WideToUtf8(text);
}

// The limit counts CP932 bytes, of which a Japanese character can take two. Longer text is cut and
// no terminator is written: the zeros behind a short text come from the caller's cleared record.
void PutText(std::span<uint8_t> record, size_t offset, std::string_view utf8) {
    std::string text = platform::WideToCp932(platform::Utf8ToWide(utf8));
    std::copy_n(text.begin(), std::min(text.size(), kHeaderTextSize), record.begin() + offset);
}

// Rounds up to whole blocks: 0 stays 0, 512 stays 512 and 700 becomes 1024. The size is widened
// first, so that with a 64-bit size_t a value near 4 GB does not wrap in the addition.
size_t DataBytes(uint32_t dataSize) {
    return (size_t{dataSize} + kDataBlock - 1) / kDataBlock * kDataBlock;
}

// Reads past the end as NUL, so that versions of different lengths can be compared by position.
char At(std::string_view s, size_t i) {
    return i < s.size() ? s[i] : '\0';
}

std::string ActionName(uint32_t action) {
    return action == kActionWrite ? "written" : "deleted";
}

} // namespace

bool ValidDicVersion(std::string_view text, std::string* error) {
    // The length is tested first because the tests after it index the text; 5 to 7 characters
    // admit "1.100" up to "1.10000".
    if (text.size() < 5 || text.size() > 7 || !IsDigit(text[0]) || text[1] != '.' ||
        !std::all_of(text.begin() + 2, text.end(), IsDigit)) {
        *error = "dictionary version '" + std::string(text) +
                 "' is not of the form 1.10000 (a digit, a dot, 3 to 5 digits)";
        return false;
    }
    return true;
}

// Returns an empty string for a usable path, else the first fault found. The path is taken apart
// at each backslash after the prefix, so a doubled or trailing backslash, or the bare prefix,
// shows up as an empty component.
std::string PathProblem(std::u16string_view path) {
    std::string shown = "path '" + Utf8(path) + "'";
    if (path.size() < kNandPrefix.size() ||
        !platform::EqualNoCase(path.substr(0, kNandPrefix.size()), kNandPrefix)) {
        return shown + " is not below \\Nand\\";
    }
    if (path.size() > kMaxPathChars) {
        return shown + " is longer than " + std::to_string(kMaxPathChars) + " characters";
    }
    std::u16string_view rest = path.substr(kNandPrefix.size());
    while (true) {
        size_t end = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, end);
        if (part.empty() || part == u"." || part == u"..") {
            return shown + " holds an empty, \".\" or \"..\" component";
        }
        for (char16_t c : part) {
            if (c < 0x20 || std::u16string_view(u"/:*?\"<>|").find(c) != std::u16string_view::npos) {
                return shown + " holds a character that a file name cannot hold";
            }
        }
        if (end == std::u16string_view::npos) {
            return {};
        }
        rest = rest.substr(end + 1);
    }
}

// Returns 1 when other is newer than installed, -1 when it is older and 0 when they count as
// equal. Positions 0, 2, 3 and 4 are looked at, so "1.10000" and "1.10012" are equal. The order of
// the arguments matters: installed "1.1" against "1.10000" gives 1, as NUL sorts below '0', while
// the two swapped give 0.
int CompareDicVersion(std::string_view installed, std::string_view other) {
    auto order = [](char i, char o) { return i < o ? 1 : -1; };
    for (size_t pos : {size_t{0}, size_t{2}}) {
        if (At(installed, pos) != At(other, pos)) {
            return order(At(installed, pos), At(other, pos));
        }
    }
    // A NUL in the installed text at position 3 compares as it is; every other blank or NUL at
    // positions 3 and 4 counts as '0'.
    char i3 = At(installed, 3) == ' ' ? '0' : At(installed, 3);
    char o3 = At(other, 3) == ' ' || At(other, 3) == '\0' ? '0' : At(other, 3);
    if (i3 != o3) {
        return order(i3, o3);
    }
    auto zero = [](char c) { return c == ' ' || c == '\0' ? '0' : c; };
    char i4 = zero(At(installed, 4));
    char o4 = zero(At(other, 4));
    return i4 == o4 ? 0 : order(i4, o4);
}

PatchFile VersionFileEntry(std::string_view version, std::string_view prefix, std::string_view folder,
                           int64_t modified, std::string_view model) {
    return {std::u16string(kVersionFilePath), kActionWrite,
            sim::image::BuildVersionRecord(version, model, prefix, folder), modified};
}

std::string ChainProblem(std::span<const Patch> patches) {
    std::vector<std::string> starts;
    for (const Patch& p : patches) {
        starts.push_back(p.baseVersion);
        starts.push_back(p.version);
    }
    for (const std::string& start : starts) {
        // The device's install list: one entry per path and action, a later record taking the
        // place of an earlier one; after the writes only the last entry of each path is verified,
        // and of a path's entries the last in the list is the one whose first record came last.
        struct PathEntries {
            std::vector<std::pair<uint32_t, size_t>> firsts; // each action's place in the list
            uint32_t lastAction = 0; // the action of the path's last record, and its path as written
            std::u16string lastPath;
        };
        std::unordered_map<std::u16string, PathEntries> paths;
        size_t listed = 0;
        std::string current = start;
        for (const Patch& p : patches) {
            if (CompareDicVersion(current, p.baseVersion) == 1 ||
                CompareDicVersion(current, p.version) != 1) {
                continue;
            }
            current = p.version;
            for (const PatchFile& f : p.files) {
                PathEntries& e = paths[Folded(f.path)];
                auto same = [&](const auto& first) { return first.first == f.action; };
                if (std::find_if(e.firsts.begin(), e.firsts.end(), same) == e.firsts.end()) {
                    e.firsts.emplace_back(f.action, listed++);
                }
                e.lastAction = f.action;
                e.lastPath = f.path;
            }
        }
        // What the updater leaves: the action of the path's entry that stands last in the list.
        // Wrong paths are named in the order of their folded paths, the first of them.
        const std::u16string* firstWrong = nullptr;
        uint32_t found = 0;
        for (const auto& [key, e] : paths) {
            uint32_t result =
                std::max_element(e.firsts.begin(), e.firsts.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                })->first;
            if (result != e.lastAction && (firstWrong == nullptr || key < *firstWrong)) {
                firstWrong = &key;
                found = result;
            }
        }
        if (firstWrong != nullptr) {
            const PathEntries& e = paths.at(*firstWrong);
            return "a device at version " + start + " would find " + Utf8(e.lastPath) + " " +
                   ActionName(found) + ", but the last patch it applies leaves it " +
                   ActionName(e.lastAction) + " (the updater merges entries per path and action)";
        }
    }
    return {};
}

std::array<uint8_t, kRecordSize> HeaderRecord(std::string_view model, std::string_view version,
                                              std::string_view baseVersion) {
    std::array<uint8_t, kRecordSize> record{};
    platform::WriteLe32(record, kRecSize, kRecordSize);
    platform::WriteLe32(record, kRecType, kTypeHeader);
    PutText(record, kHeaderModel, model);
    PutText(record, kHeaderVersion, version);
    PutText(record, kHeaderBase, baseVersion);
    // Sealing comes last because the sum covers the fields written above.
    SealRecord(record);
    return record;
}

std::array<uint8_t, kRecordSize> FileRecord(const PatchFile& file, uint32_t dataPos) {
    std::array<uint8_t, kRecordSize> record{};
    platform::WriteLe32(record, kRecSize, kRecordSize);
    platform::WriteLe32(record, kRecType, kTypeFile);
    for (size_t i = 0; i < std::min(file.path.size(), kMaxPathChars); ++i) {
        platform::WriteLe16(record, kFilePath + 2 * i, file.path[i]);
    }
    bool write = file.action == kActionWrite;
    // A deletion states size and sum 0 even if the entry carries data, in line with AppendPatch,
    // which stores none for it.
    uint32_t size = write ? static_cast<uint32_t>(file.data.size()) : 0;
    uint32_t sum = write ? sim::image::Sum32(file.data) : 0;
    platform::WriteLe32(record, kFileSize, size);
    platform::WriteLe32(record, kFileSum, sum);
    // Made unsigned before it is split into two 32-bit halves, so that a negative time keeps its
    // bit pattern.
    uint64_t modified = static_cast<uint64_t>(file.modified);
    platform::WriteLe32(record, kFileModified, static_cast<uint32_t>(modified));
    platform::WriteLe32(record, kFileModified + 4, static_cast<uint32_t>(modified >> 32));
    platform::WriteLe32(record, kFileDataSize, size);
    platform::WriteLe32(record, kFileDataSum, sum);
    platform::WriteLe32(record, kFileAction, file.action);
    platform::WriteLe32(record, kFileDataPos, dataPos);
    SealRecord(record);
    return record;
}

// Must be called again after any change to the record. The stored sum covers its own two fields,
// whose four bytes add 255 + 255 = 510 whatever the sum is. If the bytes before them add up to
// 0x1234, the sum is 0x1432 and the inverse 0xEBCD, and 0x14 + 0x32 + 0xEB + 0xCD = 510.
void SealRecord(std::span<uint8_t> record) {
    // The two sum fields always add up to 510 when the second is the complement of the first.
    uint16_t sum = static_cast<uint16_t>(sim::image::Sum32(record.first(kRecSum)) + 510);
    platform::WriteLe16(record, kRecSum, sum);
    platform::WriteLe16(record, kRecSumInv, static_cast<uint16_t>(0xFFFF - sum));
}

// Both tests are needed: one damaged byte in the inverse and an opposite change elsewhere cancel
// in the byte sum, but not in the sum and its inverse.
bool RecordSumHolds(std::span<const uint8_t> record) {
    uint16_t sum = ReadLe16(record, kRecSum);
    return sim::image::Sum16(record.first(kRecordSize)) == sum &&
           static_cast<uint32_t>(sum) + ReadLe16(record, kRecSumInv) == 0xFFFF;
}

void AppendPatch(std::vector<uint8_t>& package, const Patch& patch) {
    auto header = HeaderRecord(patch.model, patch.version, patch.baseVersion);
    package.insert(package.end(), header.begin(), header.end());
    for (const PatchFile& f : patch.files) {
        // The position counts from the start of the package and points just behind the record
        // about to be added: in an empty package the first file's data start at 1024 + 1024 =
        // 2048. Patches written this way cannot be moved afterwards without new positions and
        // seals.
        auto record = FileRecord(f, static_cast<uint32_t>(package.size() + kRecordSize));
        package.insert(package.end(), record.begin(), record.end());
        if (f.action == kActionWrite) {
            package.insert(package.end(), f.data.begin(), f.data.end());
            package.resize(package.size() + DataBytes(static_cast<uint32_t>(f.data.size())) - f.data.size(),
                           0);
        }
    }
}

std::optional<std::vector<uint8_t>> BuildDicPackage(std::span<const Patch> patches, std::string* error) {
    if (patches.empty()) {
        *error = "a dictionary package needs at least one patch";
        return std::nullopt;
    }
    for (size_t n = 0; n < patches.size(); ++n) {
        const Patch& p = patches[n];
        std::string which = "patch " + p.version + ": ";
        if (!ValidDicVersion(p.version, error) || !ValidDicVersion(p.baseVersion, error)) {
            return std::nullopt;
        }
        if (CompareDicVersion(p.baseVersion, p.version) != 1) {
            *error = which + "its version is not newer than its base version " + p.baseVersion;
            return std::nullopt;
        }
        // Versions have to rise from patch to patch, but a base need not equal the version before
        // it.
        if (n > 0 && CompareDicVersion(patches[n - 1].version, p.version) != 1) {
            *error = which + "patches must be chained oldest first, and it is not newer than " +
                     patches[n - 1].version;
            return std::nullopt;
        }
        if (p.model.empty() ||
            platform::WideToCp932(platform::Utf8ToWide(p.model)).size() >= kHeaderTextSize) {
            *error = which + "model '" + p.model + "' must be 1 to 7 characters";
            return std::nullopt;
        }
        // The same path may appear once for each action, so a patch can delete a file and write
        // it; whether that works out is left to ChainProblem.
        std::set<std::pair<std::u16string, uint32_t>> seen;
        for (const PatchFile& f : p.files) {
            std::string problem = PathProblem(f.path);
            if (!problem.empty()) {
                *error = which + problem;
                return std::nullopt;
            }
            if (f.action != kActionWrite && f.action != kActionDelete) {
                *error = which + Utf8(f.path) + " has action " + std::to_string(f.action) + ", not 1 or 2";
                return std::nullopt;
            }
            if (f.data.size() > UINT32_MAX) {
                *error = which + Utf8(f.path) + " is larger than 4 GB";
                return std::nullopt;
            }
            if (!seen.emplace(Folded(f.path), f.action).second) {
                *error = which + Utf8(f.path) + " is " + ActionName(f.action) + " twice";
                return std::nullopt;
            }
        }
    }
    std::string problem = ChainProblem(patches);
    if (!problem.empty()) {
        *error = problem;
        return std::nullopt;
    }
    std::vector<uint8_t> package;
    for (const Patch& p : patches) {
        AppendPatch(package, p);
    }
    return package;
}

// The views point into the package, which must outlive them. The walk stops at the first record it
// cannot step over and keeps those before it. An empty package gives no records and no problem.
RecordWalk WalkRecords(std::span<const uint8_t> package) {
    RecordWalk walk;
    size_t p = 0;
    while (p < package.size()) {
        std::string at = " at offset " + std::to_string(p);
        if (package.size() - p < kRecordSize) {
            walk.problem =
                "the record" + at + " is cut off after " + std::to_string(package.size() - p) + " bytes";
            return walk;
        }
        RecordView view{p, package.subspan(p, kRecordSize), {}};
        uint32_t size = ReadLe32(view.record, kRecSize);
        if (size != kRecordSize) {
            walk.problem = "the record" + at + " states the size " + std::to_string(size) + ", not 1024";
            return walk;
        }
        p += kRecordSize;
        if (ReadLe32(view.record, kRecType) == kTypeFile) {
            uint32_t dataSize = ReadLe32(view.record, kFileDataSize);
            size_t available = package.size() - p;
            view.data = package.subspan(p, std::min<size_t>(dataSize, available));
            if (DataBytes(dataSize) > available) {
                // The record is kept although its data are cut off, with the bytes that are left,
                // so a caller can still show it.
                walk.records.push_back(view);
                walk.problem = "the data of the record" + at + " are cut off (" + std::to_string(dataSize) +
                               " bytes stated, padded to " + std::to_string(DataBytes(dataSize)) + ", " +
                               std::to_string(available) + " left)";
                return walk;
            }
            p += DataBytes(dataSize);
        }
        walk.records.push_back(view);
    }
    return walk;
}

std::string RecordText(std::span<const uint8_t> record, size_t offset) {
    // Stops short of the sum fields; an offset beyond kRecSum would make the subtraction wrap.
    std::span<const uint8_t> field = record.subspan(offset, std::min<size_t>(64, kRecSum - offset));
    std::u16string text = platform::Cp932ToWide(field);
    return Utf8(std::u16string_view(text).substr(0, 32));
}

// A path without a NUL inside its field gives nullopt; one that starts with NUL gives an empty
// path.
std::optional<std::u16string> RecordPath(std::span<const uint8_t> record) {
    std::u16string path;
    for (size_t i = 0; i < kFilePathBytes / 2; ++i) {
        char16_t c = ReadLe16(record, kFilePath + 2 * i);
        if (c == 0) {
            return path;
        }
        path.push_back(c);
    }
    return std::nullopt;
}

std::optional<std::vector<Patch>> ReadPatches(std::span<const uint8_t> package, std::string* error) {
    RecordWalk walk = WalkRecords(package);
    if (!walk.problem.empty()) {
        *error = walk.problem;
        return std::nullopt;
    }
    std::vector<Patch> patches;
    for (const RecordView& r : walk.records) {
        std::string at = " at offset " + std::to_string(r.offset);
        uint32_t type = ReadLe32(r.record, kRecType);
        // The walk has already used the stated sizes; the sum is tested here before the other
        // fields are taken over.
        if (!RecordSumHolds(r.record)) {
            *error = "the record sum" + at + " does not hold";
            return std::nullopt;
        }
        if (type == kTypeHeader) {
            patches.push_back({RecordText(r.record, kHeaderVersion).substr(0, kHeaderTextSize),
                               RecordText(r.record, kHeaderBase).substr(0, kHeaderTextSize),
                               RecordText(r.record, kHeaderModel).substr(0, kHeaderTextSize),
                               {}});
        } else if (type == kTypeFile) {
            auto path = RecordPath(r.record);
            if (patches.empty() || !path) {
                *error =
                    "the file record" + at + (patches.empty() ? " belongs to no patch" : " has no path end");
                return std::nullopt;
            }
            PatchFile f{*path, ReadLe32(r.record, kFileAction), {}, 0};
            f.modified = static_cast<int64_t>(ReadLe32(r.record, kFileModified) |
                                              (uint64_t{ReadLe32(r.record, kFileModified + 4)} << 32));
            // The data are copied without their padding, so the patches do not depend on the
            // package bytes.
            if (f.action == kActionWrite) {
                f.data.assign(r.data.begin(), r.data.end());
            }
            patches.back().files.push_back(std::move(f));
        }
    }
    return patches;
}

} // namespace qxpkg
