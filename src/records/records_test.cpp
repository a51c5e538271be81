// A stop against the writers of both record files. The hold lasts for the
// rest of the process, so each case runs in a child process of its own.
#include "records/records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "records/alerts.h"
#include "records/history.h"
#include "testing/temp_dir.h"

namespace {

// Once the records are held, a writer that comes after has written nothing
// and has not returned half a second later (the stop's process ends first).
TEST(HoldRecords, NoRecordStartsOnceHeld) {
  struct Case {
    const char* What;
    const char* File;
    void (*Write)();
  } cases[] = {
      {"an alert record", alertFile, [] { (void)saveAlert("Task", "error", "an error"); }},
      {"a history line", "history.dat", [] { markProcessed("logs/app1.log"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          testdir::WorkDir wd("hold");
          holdRecords();
          static std::atomic<bool> returned{false};
          static void (*write)();
          write = c.Write;
          std::thread([] {
            write();
            returned = true;
          }).detach();
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          bool wrote = returned || std::filesystem::exists(c.File);
          std::_Exit(wrote ? 1 : 0);
        },
        testing::ExitedWithCode(0), "")
        << c.What;
  }
}

}  // namespace
