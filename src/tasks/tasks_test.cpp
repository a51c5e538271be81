#include "tasks/tasks.h"

#include <gtest/gtest.h>

#include "messages/messages.h"

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

Strings split(std::string_view s, char sep) {
  Strings out;
  for (std::string_view f : splitFields(s, sep)) out.emplace_back(f);
  return out;
}

TEST(SplitFields, EverySeparatorCutsAndEmptyFieldsStay) {
  struct Case {
    const char* In;
    Strings Want;
  } cases[] = {
      {"", {""}},
      {"abc", {"abc"}},
      {"|", {"", ""}},
      {"||", {"", "", ""}},
      {"a|b", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"|a|", {"", "a", ""}},
      {" a | b ", {" a ", " b "}},
      {"a,b|c", {"a,b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.In, '|'), c.Want) << c.In;
  EXPECT_EQ(split("k1,,k2,", ','), (Strings{"k1", "", "k2", ""}));
  // A multi-byte character holding the separator's byte value nowhere:
  // U+FF0C (full-width comma) does not split.
  EXPECT_EQ(split("k1\xEF\xBC\x8Ck2", ','), (Strings{"k1\xEF\xBC\x8Ck2"}));
}

TEST(ParseTaskLine, FieldsAndKeywords) {
  struct Case {
    const char* What;
    const char* Line;
    bool IsTask;
    const char* Name;
    const char* Pattern;
    Strings Keywords;
  } cases[] = {
      {"plain",
       "App_Monitor | ./logs/app*.log | Error,Critical",
       true,
       "App_Monitor",
       "./logs/app*.log",
       {"Error", "Critical"}},
      {"empty", "", false, "", "", {}},
      {"white space only", " \t\xE3\x80\x80\r", false, "", "", {}},
      {"comment", "# Name | GlobPattern | Keywords", false, "", "", {}},
      {"comment after blanks", "   # a | b | c", false, "", "", {}},
      {"comment after a tab and an ideographic space", "\t\xE3\x80\x80#a|b|c", false, "", "", {}},
      {"# later on is text", "a# | b#c | #k", true, "a#", "b#c", {"#k"}},
      {"full-width number sign U+FF03 is no comment",
       "\xEF\xBC\x83 x | p | k",
       true,
       "\xEF\xBC\x83 x",
       "p",
       {"k"}},
      {"two fields", "a|b", false, "", "", {}},
      {"one field", "abc", false, "", "", {}},
      {"trailing separator: one empty keyword", "a|b|", true, "a", "b", {""}},
      {"three empty fields", "||", true, "", "", {""}},
      {"empty keyword in the middle", "n|p|k1,,k2", true, "n", "p", {"k1", "", "k2"}},
      {"keyword list ending in a comma", "n|p|k1,", true, "n", "p", {"k1", ""}},
      {"only commas", "n|p| , ", true, "n", "p", {"", ""}},
      {"four fields: the fourth is ignored", "x | p | k | extra", true, "x", "p", {"k"}},
      {"five fields", "x|p|k|e|f", true, "x", "p", {"k"}},
      {"inner spaces stay",
       "Low mem | C:\\My Logs\\*.log | Out of memory , ORA- 600 ",
       true,
       "Low mem",
       "C:\\My Logs\\*.log",
       {"Out of memory", "ORA- 600"}},
      {"ideographic spaces around the name",
       "\xE3\x80\x80\xE5\xBA\x94\xE7\x94\xA8\xE3\x80\x80|p|k",
       true,
       "\xE5\xBA\x94\xE7\x94\xA8",
       "p",
       {"k"}},
      {"zero-width space at the end of the name stays",
       "name\xE2\x80\x8B | p | k",
       true,
       "name\xE2\x80\x8B",
       "p",
       {"k"}},
      {"white space of every kind around keywords",
       "n|p|\xC2\xA0 a\xE2\x80\xAF,\t b \xE2\x80\xA8",
       true,
       "n",
       "p",
       {"a", "b"}},
      {"keyword case kept, repeats kept",
       "n|p|ERROR,error,ERROR",
       true,
       "n",
       "p",
       {"ERROR", "error", "ERROR"}},
      {"CR of a CR LF line", "n|p|k\r", true, "n", "p", {"k"}},
      {"full-width comma does not split",
       "n|p|a\xEF\xBC\x8C"
       "b",
       true,
       "n",
       "p",
       {"a\xEF\xBC\x8C"
        "b"}},
      {"byte-order mark: the header line becomes a task",
       "\xEF\xBB\xBF# Name | GlobPattern | Keywords(split by comma)",
       true,
       "\xEF\xBB\xBF# Name",
       "GlobPattern",
       {"Keywords(split by comma)"}},
      {"byte-order mark before the zh header",
       "\xEF\xBB\xBF# \xE4\xBB\xBB\xE5\x8A\xA1\xE5\x90\x8D | "
       "\xE6\x96\x87\xE4\xBB\xB6\xE6\xA8\xA1\xE7\xB3\x8A\xE8\xB7\xAF\xE5\xBE\x84 | "
       "\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D(\xE9\x80\x97\xE5\x8F\xB7\xE5\x88\x86\xE9\x9A\x94)",
       true,
       "\xEF\xBB\xBF# \xE4\xBB\xBB\xE5\x8A\xA1\xE5\x90\x8D",
       "\xE6\x96\x87\xE4\xBB\xB6\xE6\xA8\xA1\xE7\xB3\x8A\xE8\xB7\xAF\xE5\xBE\x84",
       {"\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D(\xE9\x80\x97\xE5\x8F\xB7\xE5\x88\x86\xE9\x9A\x94)"}},
      {"invalid bytes are text and stop trimming", "\xA0n\x85|p|k\xA0", true, "\xA0n\x85", "p", {"k\xA0"}},
  };
  for (const Case& c : cases) {
    Task t;
    t.Name = "stale";
    t.Keywords = {"stale"};
    bool got = parseTaskLine(c.Line, t);
    EXPECT_EQ(got, c.IsTask) << c.What;
    if (!got || !c.IsTask) continue;
    EXPECT_EQ(t.Name, c.Name) << c.What;
    EXPECT_EQ(t.FilePattern, c.Pattern) << c.What;
    EXPECT_EQ(t.Keywords, c.Keywords) << c.What;
  }
}

// A Windows service's default task file holds no task, only the console
// default's two tasks commented out ("# " in front), after the same column
// line, in each language.
// The service's task file: the console's header, and its example tasks
// commented out, each on a folder under C:\Program Files, where only
// administrators (and those they allow) write. Never a relative pattern or
// one such as /u01/app/..., which on Windows names C:\u01, a folder any user
// may make: whoever may make a file in a watched folder can forge alerts.
TEST(ServiceTaskFile, ExampleTasksCommentedOutOnAdministratorsFolders) {
  std::string saved = lang;
  for (const char* l : {"en", "zh"}) {
    lang = l;
    std::vector<std::string_view> service = splitFields(T("serviceconfig"), '\n');
    std::vector<std::string_view> console = splitFields(T("config"), '\n');
    ASSERT_EQ(service.size(), 6u) << l;  // five lines, each ended
    EXPECT_EQ(service[0], console[0]) << l;
    EXPECT_EQ(service[5], "") << l;
    Task t;
    for (std::string_view line : service) EXPECT_FALSE(parseTaskLine(line, t)) << l << ": " << line;
    for (size_t i = 3; i <= 4; i++) {
      ASSERT_EQ(service[i].substr(0, 2), "# ") << l;
      ASSERT_TRUE(parseTaskLine(service[i].substr(2), t)) << l << ": " << service[i];
      EXPECT_EQ(t.FilePattern.substr(0, 17), "C:\\Program Files\\") << l << ": " << service[i];
      // The same task names and keywords as the console's examples.
      Task c;
      ASSERT_TRUE(parseTaskLine(console[i - 2], c)) << l;
      EXPECT_EQ(t.Name, c.Name) << l;
      EXPECT_EQ(t.Keywords, c.Keywords) << l;
    }
  }
  lang = saved;
}

}  // namespace
