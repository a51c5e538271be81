// The access rules of a Windows service's data folder, %ProgramData%\brantle,
// as SDDL. The installer sets the same rules (with SYSTEM as owner), so the
// folder is the same whoever made it. Plain text, tested on every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Full control for SYSTEM and the administrators; read, write, execute and
// delete (Modify, 0x1301bf) for the service's account, given as a SID
// string; inherited by everything made inside; nothing inherited from the
// parent; nobody else.
std::string dataFolderAcl(std::string_view serviceSid);

// A file's owner and the entries of its access rules, as SID strings and
// access masks: what a Windows service reads of its task file.
struct AccessEntry {
  bool Allow = true;         // an allowing entry; denying ones are passed over
  bool InheritOnly = false;  // for what is made inside, not for the file itself
  uint32_t Mask = 0;
  std::string Sid;
};
struct FileSecurity {
  std::string Owner;
  bool HasDacl = true;  // no rules at all: everybody has every access
  std::vector<AccessEntry> Entries;
};

enum class TaskFileVerdict { Trusted, UntrustedOwner, WritableByOthers };
struct TaskFileJudgement {
  TaskFileVerdict Verdict = TaskFileVerdict::Trusted;
  std::string Sid;  // the owner, or the account that may write ("S-1-1-0" for no rules at all)
};

// Whether a service running as serviceSid may run the tasks of a file so
// owned and guarded. Trusted owners: SYSTEM, the administrators,
// TrustedInstaller and the service itself. Any account but those (and
// CREATOR OWNER and OWNER RIGHTS, which stand for the trusted owner) that
// may write the data, append to it, or change its rules or owner makes the
// file one another account could have written.
TaskFileJudgement judgeTaskFile(const FileSecurity& file, std::string_view serviceSid);
