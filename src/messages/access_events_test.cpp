/*
 * Plays sequences of accesses to paths through noteAccess and checks the change each one reports.
 * The steps of a case share one AccessNotes, so what a step should give depends on the steps
 * before it.
 */
#include "messages/access_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AccessEvents, OneWarningPerTaskAndOneNoticeWhenItRecovers) {
  struct Step {
    std::string Path;
    bool Denied;
    AccessChange Want;
  };
  struct Case {
    const char* What;
    std::vector<Step> Steps;
  } cases[] = {
      {"refused at every poll: said once, then once more when it can be read",
       {{"C:\\logs", true, AccessChange::Denied},
        {"C:\\logs", true, AccessChange::None},
        {"C:\\logs", true, AccessChange::None},
        {"C:\\logs", false, AccessChange::Restored},
        {"C:\\logs", false, AccessChange::None},
        {"C:\\logs", true, AccessChange::Denied}}},
      {"a second refused path while the first still is: nothing more",
       {{"C:\\logs", true, AccessChange::Denied},
        {"C:\\logs\\app.log", true, AccessChange::None},
        {"C:\\logs\\app.log", false, AccessChange::None},
        {"C:\\logs", false, AccessChange::Restored}}},
      {"reads that were never refused say nothing", {{"C:\\logs", false, AccessChange::None}}},
  };
  for (const Case& c : cases) {
    // Each case needs notes of its own: the first case ends with C:\logs refused, and with that
    // carried over the second case's opening refusal would give None instead of Denied.
    AccessNotes notes;
    for (size_t i = 0; i < c.Steps.size(); i++) {
      const Step& s = c.Steps[i];
      EXPECT_EQ(noteAccess(notes, s.Path, s.Denied), s.Want) << c.What << ", step " << i;
    }
  }
}

}  // namespace
