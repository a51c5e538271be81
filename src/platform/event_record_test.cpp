/*
 * Checks which type, ID and text a message gets as an event. The table test sets the global
 * language, builds each message from its key and arguments as the service would, and passes the
 * parts to eventFor, so the message texts and the mapping from key to kind are tested along with
 * the event rule. The other test hands eventFor parts of its own to pin down how line ends are
 * cut.
 */
#include "platform/event_record.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "messages/messages.h"

namespace {

// Each message as the service writes it: the parts the console would get,
// through the same kind the message key gives.
EventRecord asEvent(std::string_view key, std::initializer_list<std::string_view> args) {
  // The parts are views, so what they point to must stay alive until eventFor has copied the bytes
  // into the record's text.
  std::vector<std::string_view> parts;
  // The template is looked up here, in the language lang names at this moment, so a caller sets
  // lang first.
  templateParts(T(key), args, parts);
  // The console's line end, added so that eventFor has one to remove; the expected texts therefore
  // end without it.
  parts.push_back("\n");
  return eventFor(messageKind(key), parts.data(), parts.size());
}

// lang is global, so a language left behind would reach the tests that run later. The destructor
// puts it back however the test ends.
struct Restore {
  // Copied at construction, so the object must exist before lang is first changed.
  std::string Saved = lang;
  ~Restore() { lang = Saved; }
};

TEST(ServiceEvents, EachMessageIsOneEventOfItsKindInItsLanguage) {
  struct Case {
    const char* Lang;
    const char* Key;
    // The array behind each list lives as long as the table, which is initialized in place; a
    // copied Case shares that array and must not outlive cases.
    std::initializer_list<std::string_view> Args;
    EventType Type;
    // Written as a number, not through MessageKind, so renumbering a kind fails here. Keys may
    // share one: found and matchevent are both 4, taskfileowner and taskfilewritable both 10.
    uint32_t Id;
    std::string Text;
  } cases[] = {
      {"en",
       "banner",
       {"brantle", "2.0.0"},
       EventType::Information,
       1,
       "brantle v2.0.0 | Quillmere | https://example.org/brantle"},
      {"en", "start", {}, EventType::Information, 2, "Watcher started. Searching for latest log files..."},
      {"en",
       "newfile",
       {"C:\\logs\\app.log"},
       EventType::Information,
       3,
       "  [NEW] Latest log found: C:\\logs\\app.log, tracking..."},
      {"en",
       "found",
       {"Web", "ERROR", "ERROR 500 on /pay"},
       EventType::Warning,
       4,
       "  [MATCH] [Web] Key [ERROR]: ERROR 500 on /pay"},
      {"en", "notasks", {}, EventType::Warning, 5, "No task in tasks.txt: add one and restart the service."},
      // A match event names where the line is, never the line itself.
      {"en",
       "matchevent",
       {"Web", "ERROR", "C:\\logs\\app.log"},
       EventType::Warning,
       4,
       "  [MATCH] [Web] Key [ERROR] in C:\\logs\\app.log: see alerts.log"},
      {"en",
       "matchsummary",
       {"412", "Web"},
       EventType::Warning,
       6,
       "412 more matches of task Web in the last minute: see alerts.log"},
      {"zh",
       "newfile",
       {"D:\\日志\\app.log"},
       EventType::Information,
       3,
       "  [NEW] 发现最新日志: D:\\日志\\app.log, 开始追踪..."},
      {"zh",
       "found",
       {"应用", "错误", "严重错误 出现"},
       EventType::Warning,
       4,
       "  [命中] [应用] 关键词 [错误]: 严重错误 出现"},
      {"en",
       "accessdenied",
       {"Web", "C:\\logs", "NT SERVICE\\brantle"},
       EventType::Warning,
       7,
       "  [ACCESS] [Web] C:\\logs: access denied to NT SERVICE\\brantle; grant it read access (icacls)"},
      {"en",
       "accessrestored",
       {"Web", "C:\\logs", "NT SERVICE\\brantle"},
       EventType::Information,
       8,
       "  [ACCESS] [Web] C:\\logs: readable again"},
      {"zh",
       "accessdenied",
       {"应用", "C:\\日志", "NT SERVICE\\brantle"},
       EventType::Warning,
       7,
       "  [访问] [应用] C:\\日志: NT SERVICE\\brantle 无权访问; 请授予读取权限 (icacls)"},
      {"zh",
       "accessrestored",
       {"应用", "C:\\日志", "NT SERVICE\\brantle"},
       EventType::Information,
       8,
       "  [访问] [应用] C:\\日志: 已可读取"},
      // A service that cannot resume, and one that will not run its task
      // file or lacks a setting, warns.
      {"en",
       "badstate",
       {},
       EventType::Warning,
       9,
       "state.dat could not be used: each task starts at the end of its newest log."},
      {"en",
       "taskfileowner",
       {"PC\\mallory"},
       EventType::Warning,
       10,
       "tasks.txt is not used: its owner PC\\mallory is not SYSTEM, the administrators or the service. Check "
       "its "
       "tasks, then run icacls \"%ProgramData%\\brantle\\tasks.txt\" /setowner *S-1-5-32-544 and restart the "
       "service."},
      {"zh",
       "taskfilewritable",
       {"BUILTIN\\Users"},
       EventType::Warning,
       10,
       "未使用 tasks.txt: BUILTIN\\Users 可以修改它。请检查其中的任务, 然后运行 "
       "icacls \"%ProgramData%\\brantle\\tasks.txt\" /reset 并重启服务。"},
      {"en",
       "servicesettings",
       {"delayed start (sc qc)"},
       EventType::Warning,
       14,
       "The service runs without settings the installer asked for: delayed start (sc qc). Look with sc qc "
       "brantle, "
       "sc qfailure brantle, sc qfailureflag brantle and sc qprivs brantle; set them again with sc.exe."},
      {"zh", "notasks", {}, EventType::Warning, 5, "tasks.txt 中没有任务：请添加任务，然后重启服务。"},
      {"zh",
       "matchevent",
       {"应用", "错误", "D:\\日志\\app.log"},
       EventType::Warning,
       4,
       "  [命中] [应用] 关键词 [错误] 于 D:\\日志\\app.log: 见 alerts.log"},
      {"zh",
       "matchsummary",
       {"412", "应用"},
       EventType::Warning,
       6,
       "另有 412 次命中 (任务 [应用], 最近一分钟): 见 alerts.log"},
  };
  // Made before the loop's first assignment to lang, so that it saves the language the test began
  // with.
  Restore restore;
  for (const Case& c : cases) {
    // Set anew for each row, since the table switches between en and zh.
    lang = c.Lang;
    EventRecord e = asEvent(c.Key, c.Args);
    // Language and key together name the failing row, as the same key can appear in both
    // languages.
    EXPECT_EQ(e.Type, c.Type) << c.Lang << " " << c.Key;
    EXPECT_EQ(e.Id, c.Id) << c.Lang << " " << c.Key;
    EXPECT_EQ(e.Text, c.Text) << c.Lang << " " << c.Key;
  }
}

TEST(ServiceEvents, TheLineEndGoesButTheLineIsKept) {
  // A start message is printed verbatim; a matching line may hold a
  // carriage return or a line feed of its own only inside it.
  std::string_view parts[] = {"  [MATCH] [T] Key [k]: a\rb", "\n"};
  // The joined text ends in "b" and a line feed: one character is dropped, the cut stops at "b",
  // and the carriage return before it stays.
  EXPECT_EQ(eventFor(platform::MessageKind::Found, parts, 2).Text, "  [MATCH] [T] Key [k]: a\rb");
  std::string_view empty[] = {""};
  // With nothing to cut, the text stays empty; the loop in eventFor tests for that before it looks
  // at the last character.
  EXPECT_EQ(eventFor(platform::MessageKind::Start, empty, 1).Text, "");
}

}  // namespace
