// The console texts in English and Chinese, and how they are printed.
#include "messages/messages.h"

#include "messages/match_events.h"
#include "platform/platform.h"
#include "service_tasks.h"

// Both languages need the same keys, as T does not fall back from one to the other. Arguments are
// filled in by position, so a translation must keep the order of its placeholders. A percent sign
// that is to be shown before another or before an s is doubled in texts that go through
// printMessage. messages_test.cpp checks the number of keys and the byte counts of the texts, so
// an edit here needs one there.
const std::map<std::string, std::map<std::string, std::string>> msgs = {
    {"en",
     {
         {"banner", "%s v%s | Quillmere | https://example.org/brantle"},
         {"start", "Watcher started. Searching for latest log files..."},
         {"newfile", "  [NEW] Latest log found: %s, tracking..."},
         {"found", "  [MATCH] [%s] Key [%s]: %s"},
         {"notasks", "No task in tasks.txt: add one and restart the service."},
         {"matchevent", "  [MATCH] [%s] Key [%s] in %s: see alerts.log"},
         {"matchsummary", "%s more matches of task %s in the last minute: see alerts.log"},
         {"serviceconfig", serviceTasksEn},
         {"accessdenied", "  [ACCESS] [%s] %s: access denied to %s; grant it read access (icacls)"},
         {"accessrestored", "  [ACCESS] [%s] %s: readable again"},
         {"nostate", "No state.dat yet: each task starts at the end of its newest log."},
         {"badstate", "state.dat could not be used: each task starts at the end of its newest log."},
         {"writefailing", "%s cannot be written: %s. What waits for it is tried again at every poll."},
         {"writerestored", "%s can be written again."},
         {"metricsfailing", "%s cannot be written: %s. It is tried again every second."},
         {"managerthread",
          "The thread that talks to the service manager could not be started: %s. Tried again every second."},
         {"taskfileowner",
          "tasks.txt is not used: its owner %s is not SYSTEM, the administrators or the service. Check its "
          "tasks, "
          "then run icacls \"%%ProgramData%%\\brantle\\tasks.txt\" /setowner *S-1-5-32-544 and restart the "
          "service."},
         {"taskfilewritable",
          "tasks.txt is not used: %s may change it. Check its tasks, then run "
          "icacls \"%%ProgramData%%\\brantle\\tasks.txt\" /reset and restart the service."},
         {"taskfileunreadable",
          "tasks.txt is not used: its owner and access rules cannot be read "
          "(icacls \"%%ProgramData%%\\brantle\\tasks.txt\"). Restart the service once they can."},
         {"servicesettings",
          "The service runs without settings the installer asked for: %s. Look with sc qc brantle, "
          "sc qfailure brantle, sc qfailureflag brantle and sc qprivs brantle; set them again with sc.exe."},
         {"config",
          "# Name | GlobPattern | Keywords(split by comma)\n"
          "App_Monitor | ./logs/app*.log | Error,Critical\n"
          "DB_Alert | /u01/app/alert*.log | ORA-,Deadlock\n"},
     }},
    {"zh",
     {
         {"banner", "%s v%s | Quillmere | https://example.org/brantle"},
         {"start", "监控启动。正在搜索最新日志文件..."},
         {"newfile", "  [NEW] 发现最新日志: %s, 开始追踪..."},
         {"found", "  [命中] [%s] 关键词 [%s]: %s"},
         {"notasks", "tasks.txt 中没有任务：请添加任务，然后重启服务。"},
         {"matchevent", "  [命中] [%s] 关键词 [%s] 于 %s: 见 alerts.log"},
         {"matchsummary", "另有 %s 次命中 (任务 [%s], 最近一分钟): 见 alerts.log"},
         {"serviceconfig", serviceTasksZh},
         {"accessdenied", "  [访问] [%s] %s: %s 无权访问; 请授予读取权限 (icacls)"},
         {"accessrestored", "  [访问] [%s] %s: 已可读取"},
         {"nostate", "尚无 state.dat：每个任务从其最新日志的末尾开始。"},
         {"badstate", "state.dat 无法使用：每个任务从其最新日志的末尾开始。"},
         {"writefailing", "%s 无法写入: %s。等待写入的内容在每次轮询时重试。"},
         {"writerestored", "%s 已可再次写入。"},
         {"metricsfailing", "%s 无法写入: %s。每秒重试一次。"},
         {"managerthread", "无法启动与服务管理器通信的线程: %s。每秒重试。"},
         {"taskfileowner",
          "未使用 tasks.txt: 其所有者 %s 不是 SYSTEM、管理员或本服务。请检查其中的任务, 然后运行 "
          "icacls \"%%ProgramData%%\\brantle\\tasks.txt\" /setowner *S-1-5-32-544 并重启服务。"},
         {"taskfilewritable",
          "未使用 tasks.txt: %s 可以修改它。请检查其中的任务, 然后运行 "
          "icacls \"%%ProgramData%%\\brantle\\tasks.txt\" /reset 并重启服务。"},
         {"taskfileunreadable",
          "未使用 tasks.txt: 无法读取其所有者和访问规则 (icacls \"%%ProgramData%%\\brantle\\tasks.txt\")。"
          "可以读取后请重启服务。"},
         {"servicesettings",
          "服务缺少安装程序要求的设置: %s。请用 sc qc brantle、sc qfailure brantle、sc qfailureflag brantle "
          "和 "
          "sc qprivs brantle 查看, 并用 sc.exe 重新设置。"},
         {"config",
          "# 任务名 | 文件模糊路径 | 关键词(逗号分隔)\n"
          "应用监控 | ./logs/app*.log | Error,Critical\n"
          "数据库 | /u01/app/alert*.log | ORA-,Deadlock\n"},
     }},
};

std::string lang = "en";

// The reference is to the catalogue's own entry or to a static empty string, so it stays good
// after the call and views into the text may be kept.
const std::string& T(std::string_view key) {
  static const std::string none;
  auto l = msgs.find(lang);
  if (l == msgs.end()) return none;
  // The inner map compares with the default less, which takes no string_view, hence the temporary
  // string.
  auto m = l->second.find(std::string(key));
  return m == l->second.end() ? none : m->second;
}

void chooseLanguage(std::string_view langEnv) {
  // Only ever switches to "zh"; any other value leaves lang as it was.
  if (langEnv.find("zh") != std::string_view::npos) lang = "zh";
}

// Nothing is copied: the pieces are views into tmpl and the arguments, and out is usable only
// while both live. "100%% %s" with "a" gives "100", "%", " ", "a" and a last empty piece.
void templateParts(std::string_view tmpl, std::initializer_list<std::string_view> args,
                   std::vector<std::string_view>& out) {
  out.clear();
  auto next = args.begin();
  size_t lit = 0;  // start of the literal run being collected
  // Written as i + 1 < size because size() - 1 would wrap around for an empty template. A lone
  // percent sign at the very end is never looked at as a pair and stays in the last literal run.
  for (size_t i = 0; i + 1 < tmpl.size(); i++) {
    // A percent sign before any other character is ordinary text: "%d" comes out as "%d".
    if (tmpl[i] != '%' || (tmpl[i + 1] != 's' && tmpl[i + 1] != '%')) continue;
    out.push_back(tmpl.substr(lit, i - lit));
    if (tmpl[i + 1] == 's') {
      // With too few arguments the placeholder vanishes; arguments beyond the last placeholder are
      // ignored.
      if (next != args.end()) out.push_back(*next++);
    } else {
      out.push_back("%");
    }
    // Steps over the second character of the pair. Without it "%%s" would yield a percent sign and
    // then be read again as a placeholder, instead of giving "%s" as text.
    i++;
    lit = i + 1;
  }
  // The rest after the last pair, empty when the template ends with one; lit is then tmpl.size(),
  // which substr accepts.
  out.push_back(tmpl.substr(lit));
}

std::string fillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> parts;
  templateParts(tmpl, args, parts);
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Keys are matched by hand, so a new message that needs a kind of its own needs a line here too.
platform::MessageKind messageKind(std::string_view key) {
  if (key == "banner") return platform::MessageKind::Banner;
  if (key == "newfile") return platform::MessageKind::NewFile;
  if (key == "found" || key == "matchevent") return platform::MessageKind::Found;
  if (key == "matchsummary") return platform::MessageKind::MatchSummary;
  if (key == "accessdenied") return platform::MessageKind::AccessDenied;
  if (key == "accessrestored") return platform::MessageKind::AccessRestored;
  if (key == "notasks") return platform::MessageKind::NoTasks;
  // The host refusing what the service needs: where a write failure goes
  // (standard error under systemd).
  if (key == "writefailing" || key == "metricsfailing" || key == "managerthread")
    return platform::MessageKind::WriteFailing;
  if (key == "writerestored") return platform::MessageKind::WriteRestored;
  if (key == "badstate") return platform::MessageKind::StateUnusable;
  // Takes in taskfileowner, taskfilewritable and taskfileunreadable, and any later key with this
  // prefix.
  if (key.starts_with("taskfile")) return platform::MessageKind::TaskFileRefused;
  if (key == "servicesettings") return platform::MessageKind::ServiceSettings;
  // The rest, such as "start", "nostate" and unknown keys, count as Start.
  return platform::MessageKind::Start;
}

namespace {

// The file each task's worker announced last: the one its matches come
// from, which a service's match event names.
thread_local std::string followedFile;

}  // namespace

void printMessage(std::string_view key, std::initializer_list<std::string_view> args) {
  // The size check also guards the indexing below. The third argument is not passed on to the
  // event; the file last announced on this thread goes in its place.
  if (platform::eventLogService() && args.size() == 3 && key == "found") {
    writeMatchEvent(matchEventLog(), args.begin()[0], args.begin()[1], followedFile);
    return;
  }
  // Copied, since the argument's view need not outlive the call. There is no return here: the
  // announcement itself is still written below. Until a thread has announced a file, its match
  // events carry an empty name.
  if (platform::eventLogService() && args.size() == 1 && key == "newfile") followedFile = *args.begin();
  // The message goes out in one write without being joined first, so a
  // long log line is not copied again on its way to the console.
  thread_local std::vector<std::string_view> parts;
  // parts keeps its capacity from call to call. Its views from the last call may be stale by now,
  // but templateParts clears them before adding any.
  templateParts(T(key), args, parts);
  parts.push_back("\n");
  platform::writeMessageParts(messageKind(key), parts.data(), parts.size());
}

void printVerbatim(std::string_view key) {
  // The text skips templateParts, so a "%%" in it would be printed as two percent signs.
  std::string_view parts[] = {T(key), "\n"};
  platform::writeMessageParts(messageKind(key), parts, 2);
}
