// The access rules of a Windows service's data folder, %ProgramData%\brantle,
// as SDDL. The installer sets the same rules (with SYSTEM as owner), so the
// folder is the same whoever made it. Plain text, tested on every system.
#pragma once

#include <string>
#include <string_view>

// Full control for SYSTEM and the administrators; read, write, execute and
// delete (Modify, 0x1301bf) for the service's account, given as a SID
// string; inherited by everything made inside; nothing inherited from the
// parent; nobody else.
std::string dataFolderAcl(std::string_view serviceSid);
