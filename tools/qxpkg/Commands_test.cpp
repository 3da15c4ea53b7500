// The qxpkg program as a user runs it: exit codes, the one-line messages, and outputs that are
// written whole or not at all.
#include "platform/LittleEndian.h"
#include "testing/ProgramRun.h"
#include "testing/TempDir.h"
#include "tools/common/Version.h"
#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/PackageReport.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qxpkg {
namespace {

namespace fs = std::filesystem;

using Outcome = qxtest::ProgramOutcome;

using platform::ReadLe16;
using qxtest::ReadText;

// Counts line ends, so a message without its final newline counts as no line.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class QxpkgCommand : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir / "work"); }

    // Runs qxpkg with the words of `args`; "@" in a word stands for the work folder.
    Outcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> words = {QXPKG_PROGRAM};
        for (std::string a : args) {
            for (size_t at; (at = a.find('@')) != std::string::npos;) {
                a.replace(at, 1, (m_dir / "work").string());
            }
            words.push_back(a);
        }
        return qxtest::RunProgram(words, m_dir);
    }
    void Put(const std::string& path, size_t size, char fill = 'x') {
        fs::path file = m_dir / "work" / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(size, fill);
    }
    fs::path Work(const std::string& path) const { return m_dir / "work" / path; }
    // Two patches of one file X.DIC: p1.dat 1.000 -> 1.100 writes it with 20 bytes, p2.dat
    // 1.100 -> 1.200 shrinks it to 5 (a delete, then a write).
    void TwoPatches() {
        Put("a/X.DIC", 10);
        Put("b/X.DIC", 20);
        Put("c/X.DIC", 5);
        ASSERT_EQ(Run({"dic", "--old", "@/a", "--new", "@/b", "--version", "1.100", "--base", "1.000", "-o",
                       "@/p1.dat"})
                      .exit,
                  0);
        ASSERT_EQ(Run({"dic", "--old", "@/b", "--new", "@/c", "--version", "1.200", "--base", "1.100", "-o",
                       "@/p2.dat"})
                      .exit,
                  0);
    }
    Inspection InspectFile(const std::string& path, PackageKind kind) {
        std::string error;
        auto bytes = ReadWholeFile(Work(path), &error);
        return InspectPackage(bytes ? *bytes : std::vector<uint8_t>{}, kind);
    }

    // Must stay above m_dir: members are initialised in the order of declaration, and m_dir refers
    // to the path that this object holds.
    qxtest::TempDir m_temp{"qxpkg-cmd"};
    const fs::path& m_dir = m_temp.Path();
};

TEST_F(QxpkgCommand, HelpForTheProgramAndEveryCommand) {
    Outcome top = Run({"--help"});
    EXPECT_EQ(top.exit, 0);
    EXPECT_EQ(top.out.rfind("usage: qxpkg COMMAND", 0), 0u) << top.out;
    for (const char* command : {"mcu", "diag", "os", "dic", "dic-chain", "inspect"}) {
        Outcome o = Run({command, "--help"});
        EXPECT_EQ(o.exit, 0) << command;
        // Finding the text at position 0 means that the output starts with it. The space after the
        // name keeps the usage of dic-chain from passing for that of dic.
        EXPECT_EQ(o.out.rfind(std::string("usage: qxpkg ") + command + " ", 0), 0u) << o.out;
    }
    EXPECT_EQ(Run({}).exit, 2);
}

// Every command's help lists each of its options and what the exit codes mean; --version names
// the tool, its version and the device.
TEST_F(QxpkgCommand, HelpListsEveryOptionAndTheExitStatus) {
    struct Case {
        const char* command;
        std::vector<const char*> listed;
    } cases[] = {
        {"mcu", {"--firmware FW.bin", "--version VERSION", "-o,--output FILE"}},
        {"diag", {"--version VERSION", "--image IMG", "--seed N", "-o,--output FILE"}},
        {"os", {"--version VERSION", "--boot BOOT", "--image IMG", "--seed N", "-o,--output FILE"}},
        {"dic",
         {"--old DIR", "--new DIR", "--version VERSION", "--base BASE", "--prefix PREFIX", "--folder FOLDER",
          "--quiet", "-o,--output FILE"}},
        {"dic-chain", {"PATCH", "-o,--output FILE"}},
        {"inspect", {"FILE", "--kind KIND", "--json"}},
    };
    for (const Case& c : cases) {
        Outcome o = Run({c.command, "--help"});
        std::vector<const char*> listed = c.listed;
        listed.insert(listed.end(), {"-h,--help", "Exit status:", "\n  0  ", "\n  2  "});
        for (const char* text : listed) {
            EXPECT_NE(o.out.find(text), std::string::npos) << c.command << ": " << text << " in " << o.out;
        }
    }
    Outcome version = Run({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, std::string("qxpkg ") + qxtools::kVersion + " (for the QX-TM5)\n");
    EXPECT_EQ(version.err, "");
}

// Options come before or after the words they go with, and take their value after a blank or an
// equals sign.
TEST_F(QxpkgCommand, OptionsInAnyPlaceAndEitherForm) {
    Put("fw.bin", 9000, 'f');
    Outcome built = Run({"mcu", "--output=@/TM5_m.dat", "--version=1.23", "--firmware", "@/fw.bin"});
    ASSERT_EQ(built.exit, 0) << built.err;
    fs::rename(Work("TM5_m.dat"), Work("firmware.pkg"));
    Outcome after = Run({"inspect", "@/firmware.pkg", "--kind=mcu"});
    EXPECT_EQ(after.exit, 0) << after.err;
    Outcome before = Run({"inspect", "--kind", "mcu", "@/firmware.pkg"});
    EXPECT_EQ(before.out, after.out);
    ASSERT_EQ(Run({"mcu", "--firmware=@/fw.bin", "--version=1.23", "-o", "@/p1.dat"}).exit, 0);
    Outcome chained = Run({"dic-chain", "@/p1.dat", "-o", "@/d.dat"});
    EXPECT_EQ(chained.exit, 2);
    EXPECT_NE(chained.err.find("p1.dat: "), std::string::npos) << chained.err;
}

TEST_F(QxpkgCommand, BuildsEveryPackageSound) {
    Put("fw.bin", 9000, 'f');
    Put("boot.bin", 512000, 'b');
    Put("os.img", 0x200000, 'o');
    Put("diag.img", 300001, 'd');
    Put("old/DIC/A.DIC", 10, 'a');
    Put("old/DIC/B.DIC", 10, 'b');
    Put("new/DIC/A.DIC", 20, 'a');
    Put("new/DIC/SUB/C.DIC", 5, 'c');
    Put("newer/DIC/A.DIC", 30, 'a');
    struct Case {
        std::vector<std::string> args;
        const char* output;
        PackageKind kind;
    } cases[] = {
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/m.dat"}, "m.dat", PackageKind::Mcu},
        {{"diag", "--version", "1.05", "-o", "@/b.dat"}, "b.dat", PackageKind::Diag},
        // An image that ends inside a sector.
        {{"diag", "--version", "1.05", "--image", "@/diag.img", "-o", "@/odd_b.dat"},
         "odd_b.dat",
         PackageKind::Diag},
        {{"os", "--version", "1.05", "--boot", "@/boot.bin", "--image", "@/os.img", "-o", "@/o.dat"},
         "o.dat",
         PackageKind::Os},
        {{"dic", "--old", "@/old", "--new", "@/new", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/p1.dat"},
         "p1.dat",
         PackageKind::Dic},
        {{"dic", "--old", "@/new", "--new", "@/newer", "--version", "1.20000", "--base", "1.10000",
          "--prefix", "ABC_", "--folder", "F", "-o", "@/p2.dat"},
         "p2.dat",
         PackageKind::Dic},
        {{"dic-chain", "-o", "@/d.dat", "@/p1.dat", "@/p2.dat"}, "d.dat", PackageKind::Dic},
    };
    for (const Case& c : cases) {
        Outcome o = Run(c.args);
        EXPECT_EQ(o.exit, 0) << c.output << ": " << o.err;
        Inspection inspection = InspectFile(c.output, c.kind);
        EXPECT_TRUE(inspection.Sound()) << c.output << ": " << inspection.problems.front();
        Outcome shown = Run({"inspect", "@/" + std::string(c.output)});
        EXPECT_EQ(shown.exit, 0) << shown.err;
        EXPECT_NE(shown.out.find("result            sound"), std::string::npos) << shown.out;
    }
    Outcome chain = Run({"inspect", "@/d.dat"});
    EXPECT_NE(chain.out.find("patch 2           1.20000 from base 1.10000"), std::string::npos) << chain.out;
    EXPECT_NE(chain.out.find("\\Nand\\DIC\\SUB\\C.DIC"), std::string::npos) << chain.out;
}

TEST_F(QxpkgCommand, BadInputLeavesNoOutput) {
    Put("fw.bin", 9000);
    Put("big.bin", 14337);
    Put("boot.bin", 511999);
    Put("diag.img", 262143);
    Put("os.img", 0x1E00001);
    Put("old/A.DIC", 3);
    Put("new/A.DIC", 4);
    Put("long/" + std::string(200, 'd') + "/" + std::string(60, 'f'), 1);
    Put("wild/a*b", 1);
    Put("image.img", 0x40000);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"mcu", "--firmware", "@/missing.bin", "--version", "1.23", "-o", "@/out.dat"}, "cannot open"},
        {{"mcu", "--firmware", "@/big.bin", "--version", "1.23", "-o", "@/out.dat"},
         "firmware is 14337 bytes"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.2345", "-o", "@/out.dat"}, "MCU version '1.2345'"},
        {{"mcu", "--firmware", "@/fw.bin", "-o", "@/out.dat"}, "--version is required"},
        {{"mcu", "--firmware", "@/fw.bin", "--version"}, "--version needs a value"},
        {{"mcu", "--version=1.23", "-o", "@/out.dat", "--firmware="}, "--firmware needs a value"},
        {{"mcu", "--firmware=@/fw.bin", "--version=1.23", "-o", "@/out.dat", "--seed=1"},
         "unknown option --seed"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "--output", "@/out.dat", "-o", "@/out.dat"},
         "--output is given twice"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.2", "--verison", "1.2", "-o", "@/out.dat"},
         "unknown option --verison"},
        {{"mcu", "--firmware", "@/old", "--version", "1.23", "-o", "@/out.dat"},
         "/work/old is a folder, not a regular file"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/none/out.dat"},
         "cannot create a file in"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/old"}, "is a folder"},
        {{"mcu", "--firmware", "@/fw.bin", "-version", "1.23", "-o", "@/out.dat"}, "unknown option -version"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "--version", "1.24", "-o", "@/out.dat"},
         "--version is given twice"},
        {{"diag", "--version", "1.05", "--image", "@/diag.img", "-o", "@/out.dat"},
         "DIAG image is 262143 bytes"},
        {{"diag", "--version", "10.5", "-o", "@/out.dat"}, "version '10.5'"},
        {{"diag", "--version", "1.05", "--seed", "-3", "-o", "@/out.dat"}, "seed '-3'"},
        {{"diag", "--version", "1.05", "--seed", "12x", "-o", "@/out.dat"}, "seed '12x'"},
        // A file named and missing is never replaced by generated content.
        {{"diag", "--version", "1.05", "--image", "@/missing.img", "-o", "@/out.dat"}, "cannot open"},
        {{"os", "--version", "1.05", "--image", "@/missing.img", "-o", "@/out.dat"}, "cannot open"},
        {{"os", "--version", "1.05", "--boot", "@/missing.bin", "--image", "@/image.img", "-o", "@/out.dat"},
         "cannot open"},
        // An input without its option is not left out in favour of generated content.
        {{"os", "--version", "1.05", "--boot", "@/fw.bin", "@/image.img", "-o", "@/out.dat"},
         "/image.img' (see qxpkg os --help)"},
        {{"diag", "--version", "1.05", "@/image.img", "-o", "@/out.dat"},
         "/image.img' (see qxpkg diag --help)"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/out.dat", "1.24"},
         "unexpected argument '1.24'"},
        {{"dic", "--old", "@/old", "--new", "@/new", "@/newer", "--version", "1.10000", "--base", "1.00000",
          "-o", "@/out.dat"},
         "/newer' (see qxpkg dic --help)"},
        {{"os", "--version", "1.05", "--boot", "@/boot.bin", "-o", "@/out.dat"},
         "boot block is 511999 bytes"},
        {{"os", "--version", "1.05", "--image", "@/os.img", "-o", "@/out.dat"}, "OS image is 31457281 bytes"},
        {{"dic", "--old", "@/nothing", "--new", "@/new", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/out.dat"},
         "does not exist"},
        {{"dic", "--old", "@/old", "--new", "@/new", "--version", "1.1", "--base", "1.00000", "-o",
          "@/out.dat"},
         "dictionary version '1.1'"},
        {{"dic", "--old", "@/old", "--new", "@/new", "--version", "1.10000", "--base", "1.10000", "-o",
          "@/out.dat"},
         "not newer than its base"},
        {{"dic", "--old", "@/old", "--new", "@/long", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/out.dat"},
         "longer than 259"},
        {{"dic", "--old", "@/old", "--new", "@/wild", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/out.dat"},
         "cannot hold"},
        {{"dic", "--old", "@/old", "--new", "@/new", "--version", "1.10000", "--base", "1.00000", "--folder",
          "TOOLONGNAME", "-o", "@/out.dat"},
         "package folder"},
        {{"dic-chain", "-o", "@/out.dat", "@/fw.bin"}, "@/fw.bin: "},
        {{"dic-chain", "-o", "@/out.dat"}, "PATCH is required"},
        {{"inspect", "@/missing.dat"}, "cannot open"},
        {{"inspect", "--kind", "boot", "@/fw.bin"}, "--kind 'boot'"},
        {{"inspect", "@/fw.bin"}, "cannot tell which package"},
        {{"inspect", "@/fw.bin", "@/fw.bin"}, "unexpected argument '"},
        {{"inspect", "-o", "@/out.dat", "@/fw.bin"}, "unknown option"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        // A package already in place stays as it was.
        std::ofstream(Work("out.dat")) << "old";
        Outcome o = Run(c.args);
        std::string message = c.message;
        if (message.starts_with("@")) {
            message.replace(0, 1, Work("").string().substr(0, Work("").string().size() - 1));
        }
        std::string what = c.args.front() + " " + c.message;
        EXPECT_EQ(o.exit, 2) << what << ": " << o.err;
        EXPECT_EQ(o.err.rfind("qxpkg: ", 0), 0u) << what << ": " << o.err;
        EXPECT_EQ(Lines(o.err), 1u) << what << ": " << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << what << ": " << o.err;
        EXPECT_EQ(ReadText(Work("out.dat")), "old") << what;
        for (const auto& entry : fs::directory_iterator(Work(""))) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".out.dat"))
                << what << ": " << entry.path();
        }
    }
}

// Every file and folder below the work folder with its contents, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        all[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                    : entry.is_regular_file() ? ReadText(entry.path())
                    : entry.is_directory()    ? "(folder)"
                                              : "(other)";
    }
    return all;
}

// An output that is an input, by its name, a link or a hard link, or that lies in a folder of an
// input tree (also one reached through a link), is refused before anything is read or written.
TEST_F(QxpkgCommand, RefusesAnOutputThatIsAnInput) {
    Put("fw.bin", 9000, 'f');
    Put("boot.bin", 512000, 'b');
    Put("os.img", 0x200000, 'o');
    Put("diag.img", 300000, 'd');
    Put("old/A.DIC", 10, 'a');
    Put("new/A.DIC", 20, 'a');
    Put("new/SUB/B.DIC", 5, 'b');
    Put("elsewhere/C.DIC", 5, 'c');
    fs::create_directory_symlink(Work("elsewhere"), Work("new/LINKED"));
    fs::create_directory_symlink(Work("new"), Work("alias"));
    fs::create_symlink(Work("fw.bin"), Work("fw-link.bin"));
    fs::create_hard_link(Work("fw.bin"), Work("fw-hard.bin"));
    ASSERT_EQ(Run({"dic", "--old", "@/old", "--new", "@/new", "--version", "1.100", "--base", "1.000", "-o",
                   "@/p1.dat"})
                  .exit,
              0);
    const std::vector<std::string> dic = {"dic",       "--old",   "@/old",  "--new",   "@/new",
                                          "--version", "1.10000", "--base", "1.00000", "-o"};
    auto Dic = [&](const std::string& out) {
        std::vector<std::string> args = dic;
        args.push_back(out);
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/fw.bin"},
         "-o @/fw.bin is the input --firmware @/fw.bin: give another output"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/fw-link.bin"},
         "is the input --firmware"},
        {{"mcu", "--firmware", "@/fw-link.bin", "--version", "1.23", "-o", "@/fw.bin"},
         "is the input --firmware"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/fw-hard.bin"},
         "is the input --firmware"},
        {{"diag", "--version", "1.05", "--image", "@/diag.img", "-o", "@/diag.img"}, "is the input --image"},
        {{"os", "--version", "1.05", "--boot", "@/boot.bin", "-o", "@/boot.bin"}, "is the input --boot"},
        {{"os", "--version", "1.05", "--boot", "@/boot.bin", "--image", "@/os.img", "-o", "@/os.img"},
         "is the input --image"},
        {Dic("@/new/d.dat"), "-o @/new/d.dat lies inside the tree @/new: give another output"},
        {Dic("@/new/SUB/d.dat"), "lies inside the tree @/new"},
        {Dic("@/new/SUB"), "lies inside the tree @/new"},
        {Dic("@/old/A.DIC"), "lies inside the tree @/old"},
        {Dic("@/old"), "lies inside the tree @/old"},
        {Dic("@/alias/d.dat"), "lies inside the tree @/new"},
        {Dic("@/elsewhere/d.dat"), "lies inside the tree @/new"},
        {{"dic-chain", "-o", "@/p1.dat", "@/p1.dat"}, "-o @/p1.dat is the input @/p1.dat"},
    };
    const std::map<std::string, std::string> before = Snapshot(Work(""));
    for (const Case& c : cases) {
        Outcome o = Run(c.args);
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) {
            message.replace(at, 1, Work("").string().substr(0, Work("").string().size() - 1));
        }
        const std::string what = c.args.back() + ": " + c.message;
        EXPECT_EQ(o.exit, 2) << what << ": " << o.err;
        EXPECT_EQ(Lines(o.err), 1u) << what << ": " << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << what << ": " << o.err;
        EXPECT_EQ(o.out, "") << what;
        EXPECT_TRUE(Snapshot(Work("")) == before) << what;
    }
    // Beside the trees and through a link that is not the tree's, the package is written.
    Outcome beside = Run(Dic("@/d.dat"));
    EXPECT_EQ(beside.exit, 0) << beside.err;
}

// A FIFO, a folder or a device named as a package is refused at once with what it is: the tool
// opens no file that is not a regular one, so it never waits for a FIFO's writer.
TEST_F(QxpkgCommand, SpecialFilesAreNamedNotOpened) {
    ASSERT_EQ(::mkfifo(Work("TM5_d.dat").c_str(), 0600), 0);
    Put("tree/A.DIC", 3);
    ASSERT_EQ(::mkfifo(Work("tree/B.DIC").c_str(), 0600), 0);
    Put("old/A.DIC", 3);
    // Stands in for a writer: whoever opens the FIFO to read is let go at once, and counted.
    std::atomic<bool> done = false;
    std::atomic<int> opened = 0;
    std::thread writer([&] {
        while (!done) {
            for (const char* fifo : {"TM5_d.dat", "tree/B.DIC"}) {
                int fd = ::open(Work(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
            }
            std::this_thread::yield();
        }
    });
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"inspect", "@/TM5_d.dat"}, "@/TM5_d.dat is a FIFO, not a regular file"},
        {{"inspect", "--kind", "dic", "@/tree"}, "@/tree is a folder, not a regular file"},
        {{"inspect", "/dev/null"}, "/dev/null is a character device, not a regular file"},
        {{"mcu", "--firmware", "@/TM5_d.dat", "--version", "1.23", "-o", "@/m.dat"},
         "@/TM5_d.dat is a FIFO, not a regular file"},
        {{"dic-chain", "-o", "@/d.dat", "@/TM5_d.dat"}, "@/TM5_d.dat is a FIFO, not a regular file"},
        {{"dic", "--old", "@/old", "--new", "@/tree", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/d.dat"},
         "@/tree/B.DIC is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        Outcome o = Run(c.args);
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) {
            message.replace(at, 1, Work("").string().substr(0, Work("").string().size() - 1));
        }
        EXPECT_EQ(o.exit, 2) << c.message << ": " << o.err;
        EXPECT_EQ(o.err, "qxpkg: " + message + "\n") << c.message;
    }
    done = true;
    writer.join();
    EXPECT_EQ(opened, 0) << "a FIFO was opened";
    EXPECT_FALSE(fs::exists(Work("m.dat")));
    EXPECT_FALSE(fs::exists(Work("d.dat")));
}

// A host error names the path and the host's reason.
TEST_F(QxpkgCommand, HostErrorsCarryTheReason) {
    Put("fw.bin", 9000);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"inspect", "@/missing.dat"}, "cannot open @/missing.dat: No such file or directory"},
        {{"inspect", "@/fw.bin/m.dat"}, "cannot open @/fw.bin/m.dat: Not a directory"},
        {{"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/none/m.dat"},
         "cannot create a file in @/none: No such file or directory"},
        {{"dic", "--old", "@/fw.bin", "--new", "@/fw.bin", "--version", "1.10000", "--base", "1.00000", "-o",
          "@/d.dat"},
         "@/fw.bin is not a folder"},
    };
    for (const Case& c : cases) {
        Outcome o = Run(c.args);
        std::string message = c.message;
        for (size_t at; (at = message.find('@')) != std::string::npos;) {
            message.replace(at, 1, Work("").string().substr(0, Work("").string().size() - 1));
        }
        EXPECT_EQ(o.exit, 2) << c.message << ": " << o.err;
        EXPECT_EQ(o.err, "qxpkg: " + message + "\n") << c.message;
    }
}

// The fields of docs/json/qxpkg-package-report.md: a path such as "patches[].entries[].path", its type
// and when it is present.
struct SchemaField {
    std::string type;
    std::string present;
};

std::map<std::string, SchemaField> ReadSchema() {
    std::map<std::string, SchemaField> fields;
    std::istringstream doc(ReadText(fs::path(QX_SOURCE_DIR) / "docs/json/qxpkg-package-report.md"));
    for (std::string line; std::getline(doc, line);) {
        if (!line.starts_with("| `")) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            cells.push_back(cell.substr(1, cell.size() - 2));
        }
        fields[cells.at(0).substr(1, cells.at(0).size() - 2)] = {cells.at(1), cells.at(2)};
    }
    return fields;
}

bool HasType(const nlohmann::json& value, const std::string& type) {
    if (type == "string") {
        return value.is_string();
    }
    if (type == "integer") {
        return value.is_number_integer();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "array") {
        return value.is_array();
    }
    if (type == "string or null") {
        return value.is_string() || value.is_null();
    }
    if (type == "boolean or null") {
        return value.is_boolean() || value.is_null();
    }
    if (type == "object") {
        return value.is_object();
    }
    if (type == "array of strings") {
        return value.is_array() &&
               std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
    }
    return false;
}

// Checks an object found at `at` ("" for the whole, "patches[]" for a patch) against the schema:
// every key documented with its type, and every field that the schema says is there present.
void CheckAgainstSchema(const nlohmann::json& object, const std::string& at, const std::string& kind,
                        const std::map<std::string, SchemaField>& schema, const std::string& what) {
    ASSERT_TRUE(object.is_object()) << what << ": " << at;
    for (const auto& [key, value] : object.items()) {
        const std::string path = at.empty() ? key : at + "." + key;
        auto field = schema.find(path);
        ASSERT_NE(field, schema.end()) << what << ": " << path << " is not documented";
        EXPECT_TRUE(HasType(value, field->second.type))
            << what << ": " << path << " is no " << field->second.type;
        if (value.is_array() && field->second.type == "array") {
            for (const auto& element : value) {
                CheckAgainstSchema(element, path + "[]", kind, schema, what);
            }
        }
        if (value.is_object()) {
            CheckAgainstSchema(value, path, kind, schema, what);
        }
    }
    const bool entryWrites = at.ends_with("entries[]") && object.value("action", "") != "delete";
    for (const auto& [path, field] : schema) {
        const size_t dot = path.rfind('.');
        const std::string parent = dot == std::string::npos ? "" : path.substr(0, dot);
        const bool expected = field.present == "always" || (field.present == "d.dat" && kind == "d.dat") ||
                              (field.present == "write entries" && entryWrites);
        if (parent == at && expected) {
            EXPECT_TRUE(object.contains(path.substr(dot + 1))) << what << ": " << path << " is missing";
        }
    }
}

// The JSON report, parsed back, has the documented fields with their types, and says what the text
// report says; a damaged package gives its object and exit 1 with the first problem on stderr.
TEST_F(QxpkgCommand, InspectJsonHasTheDocumentedFields) {
    const std::map<std::string, SchemaField> schema = ReadSchema();
    ASSERT_GT(schema.size(), 20u);
    ASSERT_NO_FATAL_FAILURE(TwoPatches());
    Put("fw.bin", 9000, 'f');
    ASSERT_EQ(Run({"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/m.dat"}).exit, 0);
    ASSERT_EQ(Run({"diag", "--version", "1.05", "-o", "@/b.dat"}).exit, 0);
    ASSERT_EQ(Run({"os", "--version", "1.05", "-o", "@/o.dat"}).exit, 0);
    std::string error;
    auto bytes = ReadWholeFile(Work("m.dat"), &error);
    ASSERT_TRUE(bytes) << error;
    (*bytes)[0x100] ^= 1;
    ASSERT_TRUE(WriteFileAtomically(Work("bad_m.dat"), *bytes, &error)) << error;
    bytes = ReadWholeFile(Work("p2.dat"), &error);
    ASSERT_TRUE(bytes) << error;
    // The first data byte of the write after X.DIC's delete: header, delete record, write record.
    (*bytes)[3 * 1024] ^= 1;
    ASSERT_TRUE(WriteFileAtomically(Work("bad_d.dat"), *bytes, &error)) << error;
    struct Case {
        const char* file;
        int exit;
        const char* kind;
        const char* version;
    } cases[] = {
        {"m.dat", 0, "m.dat", "1.230"},     {"b.dat", 0, "b.dat", "1.05"},
        {"o.dat", 0, "o.dat", "1.05"},      {"p2.dat", 0, "d.dat", "1.200"},
        {"bad_m.dat", 1, "m.dat", "1.230"}, {"bad_d.dat", 1, "d.dat", "1.200"},
    };
    for (const Case& c : cases) {
        Outcome o = Run({"inspect", "--json", "@/" + std::string(c.file)});
        EXPECT_EQ(o.exit, c.exit) << c.file << ": " << o.err;
        nlohmann::json report = nlohmann::json::parse(o.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << c.file << ": " << o.out;
        ASSERT_NO_FATAL_FAILURE(CheckAgainstSchema(report, "", c.kind, schema, c.file));
        EXPECT_EQ(report["file"], Work(c.file).string());
        EXPECT_EQ(report["kind"], c.kind) << c.file;
        EXPECT_EQ(report["version"], c.version) << c.file;
        EXPECT_EQ(report["size"], fs::file_size(Work(c.file))) << c.file;
        EXPECT_EQ(report["sound"], c.exit == 0) << c.file;
        EXPECT_EQ(report["problems"].empty(), c.exit == 0) << c.file;
        if (c.exit != 0) {
            EXPECT_EQ(o.err, "qxpkg: " + Work(c.file).string() + ": " +
                                 report["problems"][0].get<std::string>() +
                                 (report["problems"].size() > 1
                                      ? " (and " + std::to_string(report["problems"].size() - 1) + " more)"
                                      : "") +
                                 "\n");
        }
        // The same items as the text report, in its order.
        Outcome text = Run({"inspect", "@/" + std::string(c.file)});
        size_t at = 0;
        for (const auto& item : report["report"]) {
            at = text.out.find(item["value"].get<std::string>(), at);
            EXPECT_NE(at, std::string::npos) << c.file << ": " << item["value"];
        }
    }
    Outcome m = Run({"inspect", "--json", "@/bad_m.dat"});
    nlohmann::json mcu = nlohmann::json::parse(m.out);
    ASSERT_EQ(mcu["sums"].size(), 1u);
    EXPECT_EQ(mcu["sums"][0]["name"], "package sum");
    EXPECT_EQ(mcu["sums"][0]["holds"], false);
    EXPECT_EQ(mcu["sums"][0]["stored"].get<uint32_t>(),
              ReadLe16(*ReadWholeFile(Work("m.dat"), &error), 0x37FA));
    EXPECT_NE(mcu["sums"][0]["stored"], mcu["sums"][0]["computed"]);

    Outcome d = Run({"inspect", "--json", "@/bad_d.dat"});
    nlohmann::json dic = nlohmann::json::parse(d.out);
    ASSERT_EQ(dic["patches"].size(), 1u);
    const nlohmann::json& patch = dic["patches"][0];
    EXPECT_EQ(patch["version"], "1.200");
    EXPECT_EQ(patch["base"], "1.100");
    EXPECT_EQ(patch["model"], "QX-TM5");
    EXPECT_EQ(patch["offset"], 0);
    ASSERT_EQ(patch["entries"].size(), 3u);
    const char* actions[] = {"delete", "write", "write"};
    const char* paths[] = {"\\Nand\\X.DIC", "\\Nand\\X.DIC", "\\Nand\\version.txt"};
    const size_t offsets[] = {1024, 2048, 3584};
    const bool holds[] = {true, false, true};
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json& e = patch["entries"][i];
        EXPECT_EQ(e["action"], actions[i]) << i;
        EXPECT_EQ(e["path"], paths[i]) << i;
        EXPECT_EQ(e["offset"], offsets[i]) << i;
        EXPECT_EQ(e["record_sum_holds"], true) << i;
        if (i > 0) {
            EXPECT_EQ(e["data_sum_holds"], holds[i]) << i;
        }
    }
    EXPECT_EQ(patch["entries"][1]["size"], 5);
}

TEST_F(QxpkgCommand, InspectNamesWhatIsWrongInOneLine) {
    Put("fw.bin", 9000);
    // The name carries a prefix before m.dat, and inspect below still has to take the kind from
    // it.
    ASSERT_EQ(Run({"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/TM5_m.dat"}).exit, 0);
    std::string error;
    auto bytes = ReadWholeFile(Work("TM5_m.dat"), &error);
    ASSERT_TRUE(bytes) << error;
    (*bytes)[0x37F0] ^= 1;
    // Writing the bytes directly goes round the inspection in Finish, which would refuse to write
    // a damaged package.
    ASSERT_TRUE(WriteFileAtomically(Work("TM5_m.dat"), *bytes, &error)) << error;
    Outcome o = Run({"inspect", "@/TM5_m.dat"});
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    // The flipped bit turns 0x12 into 0x13, which raises the sum of all bytes by one while the
    // stored sum stays.
    EXPECT_NE(o.err.find("TM5_m.dat: package sum does not hold"), std::string::npos) << o.err;
    // The version is still shown for a damaged package: the nibbles of 0x13 0x30 read 1.330, where
    // the sound package held 0x12 0x30.
    EXPECT_NE(o.out.find("version           1.330"), std::string::npos) << o.out;

    // The kind comes from the contents when the name does not tell it.
    fs::rename(Work("TM5_m.dat"), Work("firmware.pkg"));
    // Code 1 and not 2 shows that the kind was found and the package then judged damaged.
    EXPECT_EQ(Run({"inspect", "@/firmware.pkg"}).exit, 1);
    // Read as a dictionary package, the same bytes are reported as damaged, not as bad input.
    EXPECT_EQ(Run({"inspect", "--kind", "dic", "@/firmware.pkg"}).exit, 1);
}

TEST_F(QxpkgCommand, ChainsOnlyInAnOrderTheDeviceApplies) {
    ASSERT_NO_FATAL_FAILURE(TwoPatches());
    Outcome reversed = Run({"dic-chain", "-o", "@/d.dat", "@/p2.dat", "@/p1.dat"});
    EXPECT_EQ(reversed.exit, 2);
    EXPECT_NE(reversed.err.find("oldest first"), std::string::npos) << reversed.err;
    // p2 shrinks X (delete, then write); chained after p1's write the updater would keep the delete.
    Outcome merged = Run({"dic-chain", "-o", "@/d.dat", "@/p1.dat", "@/p2.dat"});
    EXPECT_EQ(merged.exit, 2);
    EXPECT_NE(merged.err.find("would find \\Nand\\X.DIC deleted"), std::string::npos) << merged.err;
    EXPECT_FALSE(fs::exists(Work("d.dat")));
}

// The version record of a built patch names the prefix and folder given, under which the device
// looks for its next update; trees that do not differ give a patch of the record alone, with a
// warning.
TEST_F(QxpkgCommand, DicWritesThePrefixAndFolderGiven) {
    Put("old/A.DIC", 3);
    Put("new/A.DIC", 4);
    Outcome o = Run({"dic", "--old", "@/old", "--new", "@/new", "--version", "1.10000", "--base", "1.00000",
                     "--prefix", "ABC_", "--folder", "FOLD", "-o", "@/d.dat"});
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string error;
    auto bytes = ReadWholeFile(Work("d.dat"), &error);
    ASSERT_TRUE(bytes) << error;
    auto patches = ReadPatches(*bytes, &error);
    ASSERT_TRUE(patches) << error;
    ASSERT_EQ(patches->size(), 1u);
    const PatchFile& record = patches->front().files.back();
    ASSERT_EQ(record.path, u"\\Nand\\version.txt");
    ASSERT_GE(record.data.size(), 46u);
    EXPECT_EQ(std::string(record.data.begin(), record.data.begin() + 7), "1.10000");
    EXPECT_EQ(std::string(record.data.begin() + 20, record.data.begin() + 36), "ABC_            ");
    EXPECT_EQ(std::string(record.data.begin() + 38, record.data.begin() + 46), "FOLD    ");

    Outcome same = Run({"dic", "--old", "@/old", "--new", "@/old", "--version", "1.10000", "--base",
                        "1.00000", "-o", "@/same.dat"});
    EXPECT_EQ(same.exit, 0) << same.err;
    EXPECT_NE(same.err.find("qxpkg: warning: no file differs"), std::string::npos) << same.err;
}

// dic on a tree of 1000 files shows how far it has come, in a pipe as a line per tenth; --quiet
// and a smaller tree show nothing, and the package is the same.
TEST_F(QxpkgCommand, DicShowsItsProgressOnALargeTree) {
    for (int i = 0; i < 1000; ++i) {
        Put("old/D" + std::to_string(i % 10) + "/F" + std::to_string(i) + ".DIC", 10, 'a');
        Put("new/D" + std::to_string(i % 10) + "/F" + std::to_string(i) + ".DIC", 10, i % 4 == 0 ? 'b' : 'a');
    }
    Put("small/A.DIC", 10, 'b');
    auto Dic = [&](const std::string& newTree, const std::string& out, bool quiet) {
        std::vector<std::string> args = {"dic",     "--old",  "@/old",   "--new", newTree, "--version",
                                         "1.10000", "--base", "1.00000", "-o",    out};
        if (quiet) {
            args.push_back("--quiet");
        }
        return Run(args);
    };
    Outcome shown = Dic("@/new", "@/d.dat", false);
    ASSERT_EQ(shown.exit, 0) << shown.err;
    std::string expected;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        expected += "qxpkg: comparing the trees: " + std::to_string(tenth * 10) + " % (" +
                    std::to_string(tenth * 100) + " of 1000 files)\n";
    }
    EXPECT_EQ(shown.err, expected);
    Outcome quiet = Dic("@/new", "@/quiet.dat", true);
    ASSERT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(ReadText(Work("quiet.dat")), ReadText(Work("d.dat")));
    Outcome small = Dic("@/small", "@/small.dat", false);
    ASSERT_EQ(small.exit, 0) << small.err;
    EXPECT_EQ(small.err, "");
}

// A patch damaged on its way is refused, not chained: chaining would seal its bytes anew.
TEST_F(QxpkgCommand, ChainRefusesADamagedPatch) {
    ASSERT_NO_FATAL_FAILURE(TwoPatches());
    std::string error;
    auto bytes = ReadWholeFile(Work("p1.dat"), &error);
    ASSERT_TRUE(bytes) << error;
    // The first data byte, after the header and X.DIC's record.
    (*bytes)[2 * 1024] ^= 0x01;
    ASSERT_TRUE(WriteFileAtomically(Work("p1.dat"), *bytes, &error)) << error;
    Outcome o = Run({"dic-chain", "-o", "@/d.dat", "@/p1.dat", "@/p2.dat"});
    EXPECT_EQ(o.exit, 2);
    EXPECT_NE(o.err.find("p1.dat: patch 1.100: \\Nand\\X.DIC: the data sum does not hold"), std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(Work("d.dat")));
}

// --kind wins over the file's name.
TEST_F(QxpkgCommand, KindGivenWinsOverTheName) {
    Put("fw.bin", 9000);
    ASSERT_EQ(Run({"mcu", "--firmware", "@/fw.bin", "--version", "1.23", "-o", "@/TM5_d.dat"}).exit, 0);
    Outcome o = Run({"inspect", "--kind", "mcu", "@/TM5_d.dat"});
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_NE(o.out.find("kind              m.dat"), std::string::npos) << o.out;
    EXPECT_EQ(Run({"inspect", "@/TM5_d.dat"}).exit, 1);
}

} // namespace
} // namespace qxpkg
