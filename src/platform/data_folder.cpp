// The data folder's access rules.
#include "platform/data_folder.h"

std::string dataFolderAcl(std::string_view serviceSid) {
  return "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;" + std::string(serviceSid) + ")";
}
