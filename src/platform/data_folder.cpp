// The data folder's access rules.
#include "platform/data_folder.h"

std::string dataFolderAcl(std::string_view serviceSid) {
  return "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + std::string(serviceSid) + ")";
}

namespace {

const char systemSid[] = "S-1-5-18";
const char administratorsSid[] = "S-1-5-32-544";
const char trustedInstallerSid[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Placeholders that grant nothing beyond what the owner has.
const char creatorOwnerSid[] = "S-1-3-0";
const char ownerRightsSid[] = "S-1-3-4";
const char everyoneSid[] = "S-1-1-0";

// FILE_WRITE_DATA, FILE_APPEND_DATA, WRITE_DAC, WRITE_OWNER, GENERIC_ALL,
// GENERIC_WRITE: each lets its holder change the tasks, or the rules that
// keep them from changing them.
constexpr uint32_t writeAccess = 0x2 | 0x4 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

bool trustedOwner(std::string_view sid, std::string_view serviceSid) {
  return sid == systemSid || sid == administratorsSid || sid == trustedInstallerSid || sid == serviceSid;
}

}  // namespace

TaskFileJudgement judgeTaskFile(const FileSecurity& file, std::string_view serviceSid) {
  if (!trustedOwner(file.Owner, serviceSid)) return {TaskFileVerdict::UntrustedOwner, file.Owner};
  if (!file.HasDacl) return {TaskFileVerdict::WritableByOthers, everyoneSid};
  for (const AccessEntry& e : file.Entries) {
    if (!e.Allow || e.InheritOnly || (e.Mask & writeAccess) == 0) continue;
    if (trustedOwner(e.Sid, serviceSid) || e.Sid == creatorOwnerSid || e.Sid == ownerRightsSid) continue;
    return {TaskFileVerdict::WritableByOthers, e.Sid};
  }
  return {};
}
