// The program's records as a whole: the rules they are kept by, and what a
// stop asks of them.
#pragma once

// The service modes' rules: a record that cannot be written is not passed
// over (the reader stops before its line and reads it again at the next
// poll, a history line waits and is tried again), and a failure to write
// is said once, and its end once. A console program passes a failed record
// over silently. Set before any worker starts.
void useServiceRecordRules(bool on);
bool serviceRecordRules();

// Told to stop (a service): waits for an alert record or a history line
// being written and keeps any other from starting, for good, so that the
// process can end without leaving half a line in either file. False when
// history lines are still waiting to be written (they are lost).
bool holdRecords();
