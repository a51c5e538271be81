// The program's records as a whole: what a stop asks of them.
#pragma once

// Told to stop (a service): waits for an alert record or a history line
// being written and keeps any other from starting, for good, so that the
// process can end without leaving half a line in either file.
void holdRecords();
