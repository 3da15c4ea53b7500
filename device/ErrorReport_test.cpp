#include "device/ErrorReport.h"

#include "platform/Debug.h"
#include "platform/Session.h"

#include <gtest/gtest.h>

namespace {

// The line names where the failed check is: the line of each call, on one debug line with the
// message.
TEST(ErrorReport, NamesTheLineOfTheCall) {
    platform::Session session(platform::BootConfig{});
    const uint32_t first = __LINE__ + 1;
    ReportError(u"Here.cpp", u"one\r\n");
    const uint32_t second = __LINE__ + 1;
    ReportError(u"Here.cpp", u"two\r\n");
    std::vector<std::u16string> lines = session.Debug().Texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"ERROR: Here.cpp line " + platform::Format(u"%d", first) + u": one");
    EXPECT_EQ(lines[1], u"ERROR: Here.cpp line " + platform::Format(u"%d", second) + u": two");
}

} // namespace
