// The console texts in English and Chinese, and how they are printed.
#include "messages/messages.h"

#include "platform/platform.h"

const std::map<std::string, std::map<std::string, std::string>> msgs = {
    {"en",
     {
         {"banner", "%s v%s | Quillmere | https://example.org/brantle"},
         {"start", "Watcher started. Searching for latest log files..."},
         {"newfile", "  [NEW] Latest log found: %s, tracking..."},
         {"found", "  [MATCH] [%s] Key [%s]: %s"},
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
         {"config",
          "# 任务名 | 文件模糊路径 | 关键词(逗号分隔)\n"
          "应用监控 | ./logs/app*.log | Error,Critical\n"
          "数据库 | /u01/app/alert*.log | ORA-,Deadlock\n"},
     }},
};

std::string lang = "en";

const std::string& T(std::string_view key) {
  static const std::string none;
  auto l = msgs.find(lang);
  if (l == msgs.end()) return none;
  auto m = l->second.find(std::string(key));
  return m == l->second.end() ? none : m->second;
}

void chooseLanguage(std::string_view langEnv) {
  if (langEnv.find("zh") != std::string_view::npos) lang = "zh";
}

std::string fillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  size_t need = tmpl.size();
  for (auto a : args) need += a.size();
  out.reserve(need + 1);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); i++) {
    char c = tmpl[i];
    if (c == '%' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == 's') {
        if (next != args.end()) out.append(*next++);
        i++;
        continue;
      }
      if (tmpl[i + 1] == '%') {
        out += '%';
        i++;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void printMessage(std::string_view key, std::initializer_list<std::string_view> args) {
  std::string line = fillTemplate(T(key), args);
  line += '\n';
  platform::writeStdout(line);
}

void printVerbatim(std::string_view key) {
  std::string line = T(key);
  line += '\n';
  platform::writeStdout(line);
}
