// The program's records as a whole: what a stop asks of them.
#include "records/records.h"

#include "records/alerts.h"
#include "records/history.h"

void holdRecords() {
  holdAlerts();
  holdHistory();
}
