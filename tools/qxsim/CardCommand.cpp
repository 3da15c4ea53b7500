// qxsim card: the sample packages for a device onto its card.
#include "Commands.h"
#include "DeviceLock.h"
#include "SampleCard.h"

#include <cstdio>

namespace qxsim {

int CardCommand(const CardArgs& args) {
    CardRequest request;
    std::string error;
    // The options are turned into a request before the lock is taken, so a bad command line never
    // waits on or holds the device.
    if (!MakeCardRequest(args, request, &error)) {
        return Fail("card: " + error);
    }
    // The lock lives until the function returns and so covers the whole write.
    auto lock = DeviceLock::Take(args.dir, DeviceLock::Mode::Exclusive, &error);
    if (!lock) {
        return Fail("card: " + error);
    }
    std::vector<std::string> report;
    const bool written = WriteSampleCard(args.dir, request, report, &error);
    // Printed even when writing failed, so that whatever was reported before the error is still
    // seen.
    for (const std::string& line : report) {
        std::printf("%s\n", line.c_str());
    }
    return written ? kExitOk : Fail("card: " + error);
}

int PutPackages(const std::filesystem::path& deviceDir, const std::vector<std::string>& options) {
    std::vector<std::string> words = {"qxsim", "card", deviceDir.string()};
    words.insert(words.end(), options.begin(), options.end());
    return Main(words);
}

} // namespace qxsim
