// The program's records as a whole: their rules and what a stop asks of them.
#include "records/records.h"

#include "records/alerts.h"
#include "records/history.h"
#include "records/write_health.h"

namespace {

bool serviceRules = false;

}  // namespace

void useServiceRecordRules(bool on) {
  serviceRules = on;
  keepUnwrittenHistory(on);
  if (on) resumeAlertEnd();
  sayWriteFailures(on);
}

bool serviceRecordRules() { return serviceRules; }

bool holdRecords() {
  holdAlerts();
  return holdHistory() == 0;
}
