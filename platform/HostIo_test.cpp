/*
 * Exercises the whole-transfer functions against real descriptors. A fixture with a temporary file
 * covers end of file, offsets and errno; pipes cover what a small file can't provoke, namely short
 * transfers and a read interrupted by a signal. The pipe tests run one end in a second thread and
 * join it before looking at its results.
 */
#include "platform/HostIo.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class HostIo : public ::testing::Test {
protected:
    int OpenFile(const std::string& content, int flags = O_RDWR) {
        // The temporary stream is destroyed at the end of this statement, which flushes the
        // content before the file is opened again.
        std::ofstream(m_dir.Path() / "f", std::ios::binary) << content;
        m_fd = ::open((m_dir.Path() / "f").c_str(), flags | O_CLOEXEC);
        return m_fd;
    }
    void TearDown() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Reads through a stream of its own, so the position of m_fd is not disturbed.
    std::string Content() const {
        std::ifstream in(m_dir.Path() / "f", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    qxtest::TempDir m_dir{"qx-hostio"};
    int m_fd = -1;
};

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(HostIo, ReadsUntilTheBufferIsFullOrTheFileEnds) {
    int fd = OpenFile("abcdef");
    std::vector<uint8_t> four(4);
    EXPECT_EQ(platform::ReadAll(fd, four), 4u);
    EXPECT_EQ(std::string(four.begin(), four.end()), "abcd");
    // The 0xEE filling shows that bytes past the returned count stay untouched.
    std::vector<uint8_t> rest(10, 0xEE);
    EXPECT_EQ(platform::ReadAll(fd, rest), 2u); // from the file position on
    EXPECT_EQ(rest[0], 'e');
    EXPECT_EQ(rest[2], 0xEE);
    EXPECT_EQ(platform::ReadAll(fd, rest), 0u);
    EXPECT_EQ(platform::ReadAll(fd, {}), 0u);
}

TEST_F(HostIo, AtAnOffsetLeavesTheFilePositionAlone) {
    int fd = OpenFile("abcdef");
    std::vector<uint8_t> two(2);
    EXPECT_EQ(platform::ReadAllAt(fd, 3, two), 2u);
    EXPECT_EQ(std::string(two.begin(), two.end()), "de");
    EXPECT_EQ(platform::ReadAllAt(fd, 5, two), 1u);
    EXPECT_EQ(platform::ReadAllAt(fd, 6, two), 0u);
    EXPECT_EQ(platform::ReadAllAt(fd, 100, two), 0u);
    // A starting value that no expected result equals, so the check proves the count was stored.
    size_t written = 99;
    EXPECT_TRUE(platform::WriteAllAt(fd, 8, Bytes("XY"), &written));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_TRUE(platform::WriteAll(fd, Bytes("12")));
    // Writing at offset 8 of a six-byte file leaves zeros at 6 and 7. The "12" lands at the start
    // because the position was still 0.
    EXPECT_EQ(Content(), std::string("12cdef\0\0XY", 10));
}

TEST_F(HostIo, FailuresReportErrnoAndWhatWasWritten) {
    int fd = OpenFile("abc", O_RDONLY);
    size_t written = 99;
    errno = 0;
    EXPECT_FALSE(platform::WriteAll(fd, Bytes("x"), &written));
    EXPECT_EQ(errno, EBADF);
    // The count is stored on failure as well, replacing the 99.
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(platform::WriteAllAt(fd, 0, Bytes("x")));
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(platform::ReadAll(-1, buffer), std::nullopt);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(platform::ReadAllAt(-1, 0, buffer), std::nullopt);
    EXPECT_EQ(Content(), "abc");
}

// A pipe holds far less than this, so both ends see short transfers.
TEST(HostIoPipe, ShortTransfersGoOnWhereTheyStopped) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::vector<uint8_t> sent(1 << 20);
    // The values wrap every 256 bytes, so data resumed at a wrong place shows up unless it is off
    // by a multiple of 256.
    std::iota(sent.begin(), sent.end(), uint8_t{7});
    bool wrote = false;
    // Writing needs its own thread: with nobody reading, the write would block once the pipe is
    // full.
    std::thread writer([&] {
        wrote = platform::WriteAll(ends[1], sent);
        ::close(ends[1]);
    });
    // Ten bytes more than are sent, so the read can only finish by seeing the end of file that
    // closing the write end produces.
    std::vector<uint8_t> received(sent.size() + 10);
    std::optional<size_t> read = platform::ReadAll(ends[0], received);
    writer.join();
    ::close(ends[0]);
    EXPECT_TRUE(wrote);
    ASSERT_EQ(read, sent.size());
    received.resize(sent.size());
    EXPECT_EQ(received, sent);
}

std::atomic<int> g_signals{0};

// Only touches an atomic, as little else may be done inside a signal handler.
void CountSignal(int) {
    ++g_signals;
}

// True once the thread is blocked in read(2): then a signal interrupts the call itself.
bool BlockedInRead(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // The file starts with the call number for a blocked thread; for a running one it holds a
    // word, the extraction fails and the result is false.
    return (in >> number) && number == SYS_read;
}

TEST(HostIoPipe, AnInterruptedReadIsRetried) {
    // Tries the calling thread's own entry first; without it the wait below would never end.
    if (!std::ifstream("/proc/self/task/" + std::to_string(::gettid()) + "/syscall")) {
        GTEST_SKIP() << "the host does not show a thread's system call";
    }
    struct sigaction action {};
    action.sa_handler = CountSignal; // no SA_RESTART: the blocked read returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Stays 0 until the reader has published its id, which the wait loop checks before using it.
    std::atomic<pid_t> readerId{0};
    std::optional<size_t> read;
    std::vector<uint8_t> received(3);
    std::thread reader([&] {
        readerId = ::gettid();
        read = platform::ReadAll(ends[0], received);
    });
    while (readerId == 0 || !BlockedInRead(readerId)) {
        std::this_thread::yield();
    }
    g_signals = 0;
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    // The data is held back until the handler has run; written earlier, it could complete the read
    // before the signal interrupts it.
    while (g_signals == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(platform::WriteAll(ends[1], Bytes("abc")));
    // After the join, read and received can be inspected without a race.
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(received.begin(), received.end()), "abc");
}

} // namespace
