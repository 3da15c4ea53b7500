#include "updaters/UpdaterDlg.h"

#include "testing/UpdaterTest.h"

namespace {

// An updater whose update only counts its calls.
class CountingUpdaterDlg : public CUpdaterDlg {
public:
    CountingUpdaterDlg() : CUpdaterDlg(u"Update Test", nullptr) {}
    BOOL FindFirstPackage(CStringView dir) override { return FindPackageFile(dir, u"M.DAT"); }
    int32_t DoUpdate() override {
        ++updates;
        return StepPass;
    }
    int updates = 0;
};

class UpdaterDlgTest : public qxtest::UpdaterTest {};

TEST_F(UpdaterDlgTest, FindsThePackageUnderTheCardFromFolderAndPrefix) {
    Make();
    Put("card/private/zuriviv/QXTM5/TM5_m.dat", Bytes(16, 1));
    Boot();
    CountingUpdaterDlg dlg;
    dlg.m_dwState = STATE_AUTO_ADVANCE;
    qxtest::UpdaterRun run = Run(dlg);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.result, StepPass);
    EXPECT_EQ(dlg.updates, 1);
}

} // namespace
