#include "platform/data_folder.h"

#include <gtest/gtest.h>

namespace {

// The rules the installer's MsiLockPermissionsEx row sets after its owner
// part (O:SYG:SY), for the service's virtual account NT SERVICE\brantle.
TEST(DataFolder, TheInstallersRulesForTheServicesAccount) {
  EXPECT_EQ(dataFolderAcl("S-1-5-80-3859787636-2344133122-429988937-2231218928-4017316338"),
            "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
            "(A;OICI;0x1301bf;;;S-1-5-80-3859787636-2344133122-429988937-2231218928-4017316338)");
}

}  // namespace
