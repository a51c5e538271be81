#include "messages/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Catalogue, TextsHaveTheirExactByteCounts) {
  struct Case {
    const char* Lang;
    const char* Key;
    size_t Bytes;
  } cases[] = {
      {"en", "start", 50},
      {"zh", "start", 48},
      {"en", "newfile", 41},
      {"zh", "newfile", 47},
      {"en", "found", 27},
      {"zh", "found", 34},
      {"en", "config", 142},
      {"zh", "config", 155},
      // Shown only by a service, as events: when it has no task, for a
      // match, and the count of matches left out.
      {"en", "notasks", 54},
      {"zh", "notasks", 67},
      {"en", "matchevent", 45},
      {"zh", "matchevent", 53},
      {"en", "matchsummary", 61},
      {"zh", "matchsummary", 66},
      // A service's default task file: no task, the examples commented out.
      {"en", "serviceconfig", 545},
      {"zh", "serviceconfig", 501},
      // A service's task that may not read its path, and when it may again.
      {"en", "accessdenied", 70},
      {"zh", "accessdenied", 67},
      {"en", "accessrestored", 34},
      {"zh", "accessrestored", 32},
      // Shown only by a service at start, when it cannot resume.
      {"en", "nostate", 64},
      {"zh", "nostate", 67},
      {"en", "badstate", 75},
      {"zh", "badstate", 73},
      // Shown only by a service: one of its own files cannot be written, and
      // can be again; the thread that talks to systemd cannot be started.
      {"en", "writefailing", 73},
      {"zh", "writefailing", 70},
      {"en", "writerestored", 24},
      {"zh", "writerestored", 24},
      // ... the metrics file, which is tried again every second.
      {"en", "metricsfailing", 57},
      {"zh", "metricsfailing", 43},
      {"en", "managerthread", 96},
      {"zh", "managerthread", 67},
      // Shown only by a service at start: a task file it will not run, a
      // setting it runs without.
      {"en", "taskfileowner", 203},
      {"zh", "taskfileowner", 201},
      {"en", "taskfilewritable", 141},
      {"zh", "taskfilewritable", 149},
      {"en", "taskfileunreadable", 145},
      {"zh", "taskfileunreadable", 141},
      {"en", "servicesettings", 183},
      {"zh", "servicesettings", 174},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msgs.at(c.Lang).at(c.Key).size(), c.Bytes) << c.Lang << " " << c.Key;
  }
  for (const char* l : {"en", "zh"}) {
    EXPECT_EQ(msgs.at(l).size(), 21u) << l;
    EXPECT_EQ(msgs.at(l).at("banner"), "%s v%s | Quillmere | https://example.org/brantle");
  }
}

TEST(Catalogue, LookupFollowsTheLanguage) {
  std::string saved = lang;
  lang = "en";
  EXPECT_EQ(T("start"), "Watcher started. Searching for latest log files...");
  EXPECT_EQ(T("nonexistent"), "");
  lang = "zh";
  EXPECT_EQ(T("found"), "  [\xE5\x91\xBD\xE4\xB8\xAD] [%s] \xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D [%s]: %s");
  lang = saved;
}

TEST(Language, ZhAnywhereCaseSensitive) {
  struct Case {
    const char* Env;
    const char* Want;
  } cases[] = {
      {"", "en"},   {"C.UTF-8", "en"},          {"zh_CN.UTF-8", "zh"}, {"ZH_CN", "en"},
      {"Zh", "en"}, {"en_US.UTF-8@shzh", "zh"}, {"xzhx", "zh"},        {"z h", "en"},
  };
  for (const Case& c : cases) {
    std::string saved = lang;
    lang = "en";
    chooseLanguage(c.Env);
    EXPECT_EQ(lang, c.Want) << c.Env;
    lang = saved;
  }
}

TEST(Template, ArgumentsGoInUnchangedAndAreNeverTemplates) {
  EXPECT_EQ(fillTemplate("%s v%s | x", {"brantle", "2.0.0"}), "brantle v2.0.0 | x");
  EXPECT_EQ(fillTemplate("[%s] [%s]: %s", {"%s", "%d", "100% %% %s"}), "[%s] [%d]: 100% %% %s");
  EXPECT_EQ(fillTemplate("100%% %s", {"a"}), "100% a");
  EXPECT_EQ(fillTemplate("%s", {std::string_view("a\0b", 3)}), std::string("a\0b", 3));
}

}  // namespace
