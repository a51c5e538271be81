/*
 * Checks the access rules' text and the judgement of a task file as plain data, with no real file
 * or system call involved. One test compares the whole SDDL string. The other runs a table of
 * made-up owners and entries through judgeTaskFile, with one service SID throughout, and compares
 * both the verdict and the SID it names. Nearly all rows start from the same installed entries, so
 * a row shows the effect of its owner or of the entry it adds.
 */
#include "platform/data_folder.h"

#include <gtest/gtest.h>

namespace {

// The rules the installer's MsiLockPermissionsEx row sets after its owner
// part (O:SYG:SY), for the service's virtual account NT SERVICE\brantle.
TEST(DataFolder, TheInstallersRulesForTheServicesAccount) {
  // The whole string is compared, so the order of the entries and the spelling of the mask count
  // too: an equivalent SDDL written differently fails here.
  EXPECT_EQ(dataFolderAcl("S-1-5-80-3859787636-2344133122-429988937-2231218928-4017316338"),
            "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
            "(A;OICI;0x1301bf;;;S-1-5-80-3859787636-2344133122-429988937-2231218928-4017316338)");
}

// The task file's owner and rules as a service reads them: which make it
// one that an untrusted account could have written.
TEST(DataFolder, WhichTaskFilesTheServiceRuns) {
  // Owners are compared as whole strings, so only this exact SID counts as the service; the row
  // with another S-1-5-80 account shows that the shared prefix is not enough.
  const std::string svc = "S-1-5-80-3859787636-2344133122-429988937-2231218928-4017316338";
  const std::string user = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::string users = "S-1-5-32-545";
  // TrustedInstaller, not the program's own installer. The SID is repeated because data_folder.cpp
  // keeps its constant in an unnamed namespace.
  const std::string installer = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  // The installer's rules for tasks.txt: full control for SYSTEM and the
  // administrators, read and execute (0x1200a9) for the service.
  const std::vector<AccessEntry> installed = {{true, false, 0x1f01ff, "S-1-5-18"},
                                              {true, false, 0x1f01ff, "S-1-5-32-544"},
                                              {true, false, 0x1200a9, svc}};
  // The extra entries go after a copy of the installed ones, so judgeTaskFile must pass three
  // entries that settle nothing before it meets the one under test, and later rows still find the
  // base list unchanged.
  auto with = [&](std::vector<AccessEntry> extra) {
    std::vector<AccessEntry> all = installed;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The verdict hangs on the mask's write bits: 0x1301bf holds 0x2 and 0x4, so it counts as
  // writing, while 0x1200a9 and 0x10080 share no bit with writeAccess and are passed over.
  struct Case {
    const char* What;
    FileSecurity File;
    TaskFileVerdict Verdict;
    // The account the judgement must name: the owner, or the first entry that may write; empty
    // when the file is trusted.
    std::string Sid;
  } cases[] = {
      {"as installed", {"S-1-5-18", true, installed}, TaskFileVerdict::Trusted, ""},
      {"owned by the administrators", {"S-1-5-32-544", true, installed}, TaskFileVerdict::Trusted, ""},
      {"owned by TrustedInstaller", {installer, true, installed}, TaskFileVerdict::Trusted, ""},
      {"written by the service itself (its rules let it modify)",
       {svc, true, with({{true, false, 0x1301bf, svc}})},
       TaskFileVerdict::Trusted,
       ""},
      {"a planted file: a user owns it", {user, true, installed}, TaskFileVerdict::UntrustedOwner, user},
      {"another service's account owns it",
       {"S-1-5-80-1-2-3-4-5", true, installed},
       TaskFileVerdict::UntrustedOwner,
       "S-1-5-80-1-2-3-4-5"},
      {"the users may modify it",
       {"S-1-5-18", true, with({{true, false, 0x1301bf, users}})},
       TaskFileVerdict::WritableByOthers,
       users},
      {"everyone may append to it",
       {"S-1-5-18", true, with({{true, false, 0x4, "S-1-1-0"}})},
       TaskFileVerdict::WritableByOthers,
       "S-1-1-0"},
      {"a user may change its rules",
       {"S-1-5-18", true, with({{true, false, 0x40000, user}})},
       TaskFileVerdict::WritableByOthers,
       user},
      {"a user may take it over",
       {"S-1-5-18", true, with({{true, false, 0x80000, user}})},
       TaskFileVerdict::WritableByOthers,
       user},
      {"a generic write for a user",
       {"S-1-5-18", true, with({{true, false, 0x40000000, user}})},
       TaskFileVerdict::WritableByOthers,
       user},
      {"a generic all for a user",
       {"S-1-5-18", true, with({{true, false, 0x10000000, user}})},
       TaskFileVerdict::WritableByOthers,
       user},
      {"no rules at all: everybody may do anything",
       {"S-1-5-18", false, {}},
       TaskFileVerdict::WritableByOthers,
       "S-1-1-0"},
      {"the users may read it",
       {"S-1-5-18", true, with({{true, false, 0x1200a9, users}})},
       TaskFileVerdict::Trusted,
       ""},
      {"a user may delete it and read its attributes, not write it",
       {"S-1-5-18", true, with({{true, false, 0x10080, user}})},
       TaskFileVerdict::Trusted,
       ""},
      {"a denied write is no write",
       {"S-1-5-18", true, with({{false, false, 0x1f01ff, users}})},
       TaskFileVerdict::Trusted,
       ""},
      {"an entry only for what is made inside",
       {"S-1-5-18", true, with({{true, true, 0x1f01ff, users}})},
       TaskFileVerdict::Trusted,
       ""},
      {"CREATOR OWNER and OWNER RIGHTS stand for the owner",
       {"S-1-5-18", true, with({{true, false, 0x1f01ff, "S-1-3-0"}, {true, false, 0x1f01ff, "S-1-3-4"}})},
       TaskFileVerdict::Trusted,
       ""},
      {"a user's write after a trusted one",
       {"S-1-5-32-544", true, with({{true, false, 0x2, user}})},
       TaskFileVerdict::WritableByOthers,
       user},
  };
  for (const Case& c : cases) {
    TaskFileJudgement j = judgeTaskFile(c.File, svc);
    EXPECT_EQ(j.Verdict, c.Verdict) << c.What;
    EXPECT_EQ(j.Sid, c.Sid) << c.What;
  }
}

}  // namespace
