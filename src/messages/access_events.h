// What a Windows service says when a task may not read what its pattern
// names: one warning per task, the first time a listing or an open is
// refused for lack of access, naming the path and the service's account;
// one notice when that path can be read again. Nothing at every poll.
#pragma once

#include <string>
#include <string_view>

// One task's state: the path refused first, "" when none is.
struct AccessNotes {
  std::string Denied;
};

enum class AccessChange { None, Denied, Restored };

// What an access to path (refused or not) changes for the task.
AccessChange noteAccess(AccessNotes& notes, std::string_view path, bool denied);

// The name of the task this worker thread runs, for its events.
void setWorkerTask(std::string_view name);
// The platform's access hook in service mode: notes the access for the
// calling worker's task and writes the event it calls for.
void writeAccessEvent(std::string_view path, bool denied);

// In a Windows service, whether the tasks of tasks.txt may be run: not when
// an account the service does not trust owns it or may change it (the
// service's account can read files that account cannot; it must not run
// that account's tasks). Says why in a warning when not. Always true in a
// console and on POSIX.
bool taskFileTrusted();
// In a Windows service, writes a warning naming the settings the installer
// asked for that the service runs without.
void writeMissingSettings();
