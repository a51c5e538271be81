// One poll of the watch loop, on a made-up world: a file system, a tail
// reader that reads to the end, the notice and the history mark, all of
// which write what they were asked into one list of events.
#include "watcher/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::FileStatus;
using platform::StatResult;
using Strings = std::vector<std::string>;

struct FakeFile {
  bool IsDir = false;
  int64_t Size = 0;
  int64_t ModTime = 0;
  uint64_t Id = 0;
  int StatsLeft = -1;       // status queries that succeed before they fail; -1: all
  bool Unreadable = false;  // listed and queried, but cannot be opened
  uint64_t Content = 0;     // what it holds, as a fingerprint sees it
};

struct World {
  std::map<std::string, FakeFile, std::less<>> Files;  // by path; "." and "logs" are directories
  std::map<std::string, int, std::less<>> ListBreaks;  // directory -> names listed before a failure
  Strings Events;
  uint64_t NextId = 1;
  bool StatGivesId = true;  // as on POSIX; Windows asks for identities apart

  World() {
    Files["."].IsDir = true;
    Files["logs"].IsDir = true;
  }
  void put(const std::string& path, int64_t size, int64_t mtime) {
    FakeFile& f = Files[path];
    if (f.Id == 0) f.Content = f.Id = NextId++;
    f.Size = size;
    f.ModTime = mtime;
  }
  // The file at path deleted and a new one made under its name.
  void replace(const std::string& path, int64_t size, int64_t mtime) {
    Files.erase(path);
    put(path, size, mtime);
  }
  // A copy of from made as to, holding copied bytes, then from cut to
  // nothing in place (logrotate's "copytruncate").
  void copyTruncate(const std::string& from, const std::string& to, int64_t copied, int64_t mtime) {
    FakeFile& f = Files.at(from);
    FakeFile copy = f;
    copy.Id = NextId++;
    copy.Size = copied;
    copy.ModTime = mtime;
    Files[to] = copy;
    f.Size = 0;
    f.Content = NextId++;
  }
  // The file at from renamed to to (which it replaces).
  void rename(const std::string& from, const std::string& to) {
    FakeFile f = Files.at(from);
    Files.erase(from);
    Files[to] = f;
  }
};

std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

StatResult fakeStat(void* ctx, std::string_view p, FileStatus& st) {
  auto* w = static_cast<World*>(ctx);
  auto it = w->Files.find(p);
  if (it == w->Files.end()) return StatResult::NotFound;
  FakeFile& f = it->second;
  if (f.StatsLeft == 0) return StatResult::Failed;
  if (f.StatsLeft > 0) f.StatsLeft--;
  st.IsDir = f.IsDir;
  st.Size = f.Size;
  st.ModTime = f.ModTime;
  st.HasId = w->StatGivesId;
  st.Id = platform::FileId{1, f.Id};
  return StatResult::Ok;
}

StatResult fakeExists(void* ctx, std::string_view p) {
  auto* w = static_cast<World*>(ctx);
  return w->Files.count(p) ? StatResult::Ok : StatResult::NotFound;
}

bool fakeList(void* ctx, std::string_view dir, platform::NameSink sink, void* sinkCtx) {
  auto* w = static_cast<World*>(ctx);
  auto brk = w->ListBreaks.find(dir);
  int left = brk == w->ListBreaks.end() ? -1 : brk->second;
  for (const auto& [path, f] : w->Files) {
    if (path == "." || parentOf(path) != dir) continue;
    if (left == 0) return false;  // the listing breaks off before this name
    if (left > 0) left--;
    sink(sinkCtx, path.substr(dir == "." ? 0 : dir.size() + 1));
  }
  return left != 0;
}

StatResult fakeIdentity(void* ctx, std::string_view p, platform::FileId& id) {
  auto* w = static_cast<World*>(ctx);
  auto it = w->Files.find(p);
  if (it == w->Files.end()) return StatResult::NotFound;
  id.Volume = 1;
  id.Index = it->second.Id;
  return StatResult::Ok;
}

// The fake fingerprint: what the file held when it was last read.
void keepContent(Fingerprint& fp, uint64_t content) {
  fp.Known = true;
  fp.Len = sizeof content;
  std::memcpy(fp.Bytes, &content, sizeof content);
}

bool holds(const Fingerprint& fp, uint64_t content) {
  return !fp.Known || fp.Len == 0 || std::memcmp(fp.Bytes, &content, sizeof content) == 0;
}

// Reads the file to its end, as if every line were complete, from the
// offset; names the file instead when it is not the one expected, and tells
// it cut when it is shorter than the offset or holds other content.
TailResult fakeTail(void* ctx, const std::string& path, int64_t offset,
                    const std::optional<platform::FileId>& expect, Fingerprint& fp, const Task&, TailState&) {
  auto* w = static_cast<World*>(ctx);
  auto it = w->Files.find(path);
  if (it == w->Files.end() || it->second.IsDir || it->second.Unreadable) {
    w->Events.push_back("tail " + path + " failed");
    return {offset, TailStatus::Missing, expect};
  }
  const FakeFile& f = it->second;
  platform::FileId read{1, f.Id};
  if (expect && *expect != read) {
    w->Events.push_back("tail " + path + ": another file");
    return {offset, TailStatus::Other, read, f.Size};
  }
  if (f.Size < offset || (offset > 0 && !holds(fp, f.Content))) {
    w->Events.push_back("tail " + path + ": cut");
    return {offset, TailStatus::Cut, read, f.Size};
  }
  w->Events.push_back("tail " + path + " from " + std::to_string(offset));
  if (f.Size > 0) keepContent(fp, f.Content);
  return {f.Size, TailStatus::Read, read, f.Size};
}

// Reads path from the offset when it holds what the fingerprint says.
TailResult fakeCopy(void* ctx, const std::string& path, int64_t offset, Fingerprint& fp, const Task&,
                    TailState&) {
  auto* w = static_cast<World*>(ctx);
  auto it = w->Files.find(path);
  if (it == w->Files.end() || it->second.IsDir || it->second.Size < offset ||
      !holds(fp, it->second.Content)) {
    w->Events.push_back("not the copy: " + path);
    return {offset, TailStatus::Missing, std::nullopt};
  }
  w->Events.push_back("copy " + path + " from " + std::to_string(offset));
  return {it->second.Size, TailStatus::Read, platform::FileId{1, it->second.Id}, it->second.Size};
}

// The file with identity id among dir's entries, read from the offset to
// its end; not found when it is shorter than the offset.
TailResult fakeMoved(void* ctx, std::string_view dir, const platform::FileId& id, int64_t offset,
                     Fingerprint&, const Task&, TailState&) {
  auto* w = static_cast<World*>(ctx);
  for (const auto& [path, f] : w->Files) {
    if (f.IsDir || f.Unreadable || f.Id != id.Index || parentOf(path) != dir || f.Size < offset) continue;
    w->Events.push_back("drain " + path + " from " + std::to_string(offset));
    return {f.Size, TailStatus::Read, id, f.Size, path.substr(path.rfind('/') + 1)};
  }
  w->Events.push_back("drain in " + std::string(dir) + " failed");
  return {offset, TailStatus::Missing, id};
}

void fakeNotice(void* ctx, std::string_view path) {
  static_cast<World*>(ctx)->Events.push_back("notice " + std::string(path));
}

void fakeMark(void* ctx, std::string_view path) {
  static_cast<World*>(ctx)->Events.push_back("mark " + std::string(path));
}

class Poll : public ::testing::Test {
 protected:
  void SetUp() override {
    task_.Name = "T";
    task_.FilePattern = "logs/app*.log";
    task_.Keywords = {"error"};
    state_ = makeWatchState(task_);
    ops_.Syntax = &posixSyntax;
    ops_.Fs.Ctx = &world_;
    ops_.Fs.Stat = fakeStat;
    ops_.Fs.Exists = fakeExists;
    ops_.Fs.List = fakeList;
    ops_.Fs.Identity = fakeIdentity;
    ops_.Ctx = &world_;
    ops_.Tail = fakeTail;
    ops_.Moved = fakeMoved;
    ops_.Copy = fakeCopy;
    ops_.Notice = fakeNotice;
    ops_.Mark = fakeMark;
  }

  // One poll; what it did.
  Strings poll(bool* following = nullptr) {
    world_.Events.clear();
    bool f = pollTask(task_, state_, ops_);
    if (following) *following = f;
    return world_.Events;
  }

  Task task_;
  World world_;
  WatchState state_;
  PollOps ops_;
};

TEST_F(Poll, TheFileBeingLeftIsReadToItsEndBeforeItsMarkAndTheNotice) {
  world_.put("logs/app1.log", 10, 1);
  bool following = false;
  EXPECT_EQ(poll(&following), (Strings{"notice logs/app1.log", "tail logs/app1.log from 10"}));
  EXPECT_TRUE(following);
  world_.put("logs/app1.log", 15, 2);
  world_.put("logs/app2.log", 20, 3);
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
                             "tail logs/app2.log from 0"}));
  EXPECT_EQ(state_.CurrentFile, "logs/app2.log");
  EXPECT_EQ(state_.Offset, 20);
  EXPECT_EQ(poll(), (Strings{"tail logs/app2.log from 20"}));
}

TEST_F(Poll, UntilAFirstFileNothingIsReadAndTheLongPauseIsChosen) {
  bool following = true;
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
  world_.Files.erase("logs");  // not even the directory
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
}

// Where a newly taken-up file is read from: from its start when it appeared
// since the previous poll's complete expansion, from its size otherwise.
TEST_F(Poll, WhereATakenUpFileIsReadFrom) {
  struct Case {
    const char* What;
    void (*Before)(World&);  // the world at the previous poll; null: no previous poll
    void (*Now)(World&);     // what changes before the poll under test
    Strings Want;
    const char* Pattern = "logs/app*.log";
    bool FollowFirst = false;  // follow logs/app1.log (10 bytes) before the previous poll
  } cases[] = {
      {"a new file appeared since the previous poll",
       [](World& w) { w.put("logs/app1.log", 10, 1); },
       [](World& w) { w.put("logs/app2.log", 30, 2); },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
        "tail logs/app2.log from 0"}},
      {"a file that was there at the previous poll became the newest",
       [](World& w) {
         w.put("logs/app1.log", 10, 2);
         w.put("logs/app2.log", 30, 1);
       },
       [](World& w) { w.put("logs/app2.log", 40, 3); },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
        "tail logs/app2.log from 30"}},
      {"a file that was there at the previous poll became the newest, cut shorter",
       [](World& w) {
         w.put("logs/app1.log", 10, 2);
         w.put("logs/app2.log", 30, 1);
       },
       [](World& w) { w.put("logs/app2.log", 20, 3); },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
        "tail logs/app2.log from 0"}},
      {"the first file after start-up",
       nullptr,
       [](World& w) { w.put("logs/app1.log", 10, 1); },
       {"notice logs/app1.log", "tail logs/app1.log from 10"}},
      {"the first file after a poll that found nothing",
       [](World&) {},
       [](World& w) { w.put("logs/app1.log", 10, 1); },
       {"notice logs/app1.log", "tail logs/app1.log from 0"}},
      {"the first file after a poll that found not even the directory",
       [](World& w) { w.Files.erase("logs"); },
       [](World& w) {
         w.Files["logs"].IsDir = true;
         w.put("logs/app1.log", 10, 1);
       },
       {"notice logs/app1.log", "tail logs/app1.log from 0"}},
      {"the first file after a poll whose listing failed",
       [](World& w) { w.ListBreaks["logs"] = 0; },
       [](World& w) {
         w.ListBreaks.erase("logs");
         w.put("logs/app1.log", 10, 1);
       },
       {"notice logs/app1.log", "tail logs/app1.log from 10"}},
      {"a new file after a poll whose listing failed partway",
       [](World& w) { w.ListBreaks["logs"] = 1; },
       [](World& w) {
         w.ListBreaks.erase("logs");
         w.put("logs/app2.log", 30, 2);
       },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
        "tail logs/app2.log from 30"},
       "logs/app*.log",
       true},
      {"a new file after a poll that could not query the directory",
       [](World& w) { w.Files["logs"].StatsLeft = 0; },
       [](World& w) {
         w.Files["logs"].StatsLeft = -1;
         w.put("logs/app2.log", 30, 2);
       },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
        "tail logs/app2.log from 30"},
       "logs/app*.log",
       true},
      {"a new file found by a listing that fails after it",
       [](World& w) { w.put("logs/app1.log", 10, 1); },
       [](World& w) {
         w.put("logs/app0.log", 30, 2);
         w.put("logs/zzz.txt", 1, 1);
         w.ListBreaks["logs"] = 2;
       },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app0.log",
        "tail logs/app0.log from 0"},
       "logs/*"},
      {"new files of equal time: the first in name order is the newest, the other comes before it",
       [](World& w) { w.put("logs/app1.log", 10, 1); },
       [](World& w) {
         w.put("logs/app3.log", 30, 2);
         w.put("logs/app2.log", 20, 2);
       },
       {"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app3.log",
        "tail logs/app3.log from 0", "mark logs/app3.log", "notice logs/app2.log",
        "tail logs/app2.log from 0"}},
      {"a plain path that appeared after a poll that found nothing",
       [](World&) {},
       [](World& w) { w.put("logs/app.log", 10, 1); },
       {"notice logs/app.log", "tail logs/app.log from 0"},
       "logs/app.log"},
  };
  for (const Case& c : cases) {
    SetUp();
    world_ = World();
    task_.FilePattern = c.Pattern;
    if (c.FollowFirst) {
      world_.put("logs/app1.log", 10, 1);
      poll();
    }
    if (c.Before) {
      c.Before(world_);
      poll();
    }
    c.Now(world_);
    EXPECT_EQ(poll(), c.Want) << c.What;
  }
}

// The followed name kept (a file moved away and another made under its name,
// as logrotate's "create" does, with names the pattern does not match): the
// followed file is read to its end where it went, then the new file is read
// from its start, however far it has grown; the same file is read on from
// the offset, or from 0 when it was cut shorter.
TEST_F(Poll, AFileMadeUnderTheFollowedNameIsReadFromItsStart) {
  struct Case {
    const char* What;
    void (*Between)(World&);  // a poll sees this first; null: no such poll
    Strings WantBetween;
    void (*Now)(World&);
    Strings Want;
    Strings Then;  // the next poll, with nothing changed
  } cases[] = {
      {"renamed away, a new file grown past the offset",
       nullptr,
       {},
       [](World& w) {
         w.rename("logs/app.log", "logs/app.log.1");
         w.put("logs/app.log.1", 14, 2);
         w.put("logs/app.log", 30, 2);
       },
       {"tail logs/app.log: another file", "drain logs/app.log.1 from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 30"}},
      {"deleted, a new file as long as the offset",
       nullptr,
       {},
       [](World& w) { w.replace("logs/app.log", 10, 2); },
       {"tail logs/app.log: another file", "drain in logs failed", "tail logs/app.log from 0"},
       {"tail logs/app.log from 10"}},
      {"the same file grown",
       nullptr,
       {},
       [](World& w) { w.put("logs/app.log", 30, 2); },
       {"tail logs/app.log from 10"},
       {"tail logs/app.log from 30"}},
      {"the same file cut shorter",
       nullptr,
       {},
       [](World& w) { w.put("logs/app.log", 4, 2); },
       {"tail logs/app.log: cut", "tail logs/app.log from 0"},
       {"tail logs/app.log from 4"}},
      {"renamed away for a poll (read where it went), then a new file",
       [](World& w) {
         w.rename("logs/app.log", "logs/old.txt");
         w.put("logs/old.txt", 12, 2);
       },
       {"tail logs/app.log failed", "drain logs/old.txt from 10"},
       [](World& w) { w.put("logs/app.log", 30, 3); },
       {"tail logs/app.log: another file", "drain logs/old.txt from 12", "tail logs/app.log from 0"},
       {"tail logs/app.log from 30"}},
      {"unreadable for a poll, then grown: no search, it is still there",
       [](World& w) { w.Files["logs/app.log"].Unreadable = true; },
       {"tail logs/app.log failed"},
       [](World& w) {
         w.Files["logs/app.log"].Unreadable = false;
         w.put("logs/app.log", 30, 2);
       },
       {"tail logs/app.log from 10"},
       {"tail logs/app.log from 30"}},
      {"replaced as a newer file appears: the file being left is read whole first",
       nullptr,
       {},
       [](World& w) {
         w.rename("logs/app.log", "logs/app.log.1");
         w.put("logs/app.log", 30, 2);
         w.put("logs/app2.log", 5, 3);
       },
       {"tail logs/app.log: another file", "drain logs/app.log.1 from 10", "tail logs/app.log from 0",
        "mark logs/app.log", "notice logs/app2.log", "tail logs/app2.log from 0"},
       {"tail logs/app2.log from 5"}},
  };
  for (bool statIds : {true, false}) {
    for (const Case& c : cases) {
      SetUp();
      world_ = World();
      world_.StatGivesId = statIds;
      task_.FilePattern = "logs/app*.log";
      world_.put("logs/app.log", 10, 1);
      EXPECT_EQ(poll(), (Strings{"notice logs/app.log", "tail logs/app.log from 10"})) << c.What;
      std::string how = statIds ? "" : ", identities asked apart";
      if (c.Between) {
        c.Between(world_);
        EXPECT_EQ(poll(), c.WantBetween) << c.What << how;
      }
      c.Now(world_);
      EXPECT_EQ(poll(), c.Want) << c.What << how;
      EXPECT_EQ(poll(), c.Then) << c.What << how;
    }
  }
}

// The size a file is taken up at came by name; the first read learns which
// file it is, and the file left behind has no say. A file that was among the
// matches is read from the size it had at the previous poll: the lines that
// made it the newest are read.
TEST_F(Poll, TheFileOfATakenUpNameIsLearntAtItsFirstRead) {
  world_.put("logs/app1.log", 10, 2);
  world_.put("logs/app2.log", 30, 1);
  poll();
  world_.put("logs/app2.log", 40, 3);
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
                             "tail logs/app2.log from 30"}));
  world_.replace("logs/app2.log", 50, 4);
  EXPECT_EQ(poll(), (Strings{"tail logs/app2.log: another file", "drain in logs failed",
                             "tail logs/app2.log from 0"}));
}

// Rotations as real systems make them, each from a task that follows
// logs/app.log (10 bytes read) beside an older logs/app.1.log: the followed
// file is followed by its identity, whatever its name; files that appeared
// since the previous poll are read from their start, oldest first; an old
// file under a new name is not new. Every row runs with identities given by
// the status query (POSIX) and asked for apart (Windows).
TEST_F(Poll, RotationsFollowTheFile) {
  struct Case {
    const char* What;
    void (*Now)(World&);
    Strings Want;
    Strings Then;  // the next poll, with nothing changed
    const char* Pattern = "logs/app*.log";
  } cases[] = {
      {"renamed to a name that matches, nothing made in its place: no line read twice",
       [](World& w) {
         w.rename("logs/app.log", "logs/app-20261216.log");
         w.put("logs/app-20261216.log", 14, 5);
       },
       {"mark logs/app.log", "notice logs/app-20261216.log", "tail logs/app-20261216.log from 10"},
       {"tail logs/app-20261216.log from 14"}},
      {"renamed to a name that matches, a new file made in its place",
       [](World& w) {
         w.rename("logs/app.log", "logs/app-20261216.log");
         w.put("logs/app-20261216.log", 14, 4);
         w.put("logs/app.log", 3, 5);
       },
       {"tail logs/app.log: another file", "drain logs/app-20261216.log from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"}},
      {"numbered logs shift up by one: the followed one is drained, the old one under a new name is not new",
       [](World& w) {
         w.rename("logs/app.1.log", "logs/app.2.log");
         w.rename("logs/app.log", "logs/app.1.log");
         w.put("logs/app.1.log", 12, 4);
         w.put("logs/app.log", 3, 5);
       },
       {"tail logs/app.log: another file", "drain logs/app.1.log from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"}},
      {"three new files between two polls: each read from its start, oldest first",
       [](World& w) {
         w.put("logs/app.log", 12, 2);
         w.put("logs/app-c.log", 7, 6);
         w.put("logs/app-a.log", 5, 4);
         w.put("logs/app-b.log", 6, 5);
       },
       {"tail logs/app.log from 10", "mark logs/app.log", "notice logs/app-a.log",
        "tail logs/app-a.log from 0", "mark logs/app-a.log", "notice logs/app-b.log",
        "tail logs/app-b.log from 0", "mark logs/app-b.log", "notice logs/app-c.log",
        "tail logs/app-c.log from 0"},
       {"tail logs/app-c.log from 7"}},
      {"an older match becomes the newest: read from its size at the previous poll",
       [](World& w) { w.put("logs/app.1.log", 25, 5); },
       {"tail logs/app.log from 10", "mark logs/app.log", "notice logs/app.1.log",
        "tail logs/app.1.log from 20"},
       {"tail logs/app.1.log from 25"}},
      {"renamed away out of the pattern, a new file in its place",
       [](World& w) {
         w.rename("logs/app.log", "logs/app.log.1");
         w.put("logs/app.log.1", 16, 4);
         w.put("logs/app.log", 2, 5);
       },
       {"tail logs/app.log: another file", "drain logs/app.log.1 from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 2"},
       "logs/app.log"},
      {"copied to a name that matches and cut in place: read on in the copy, then from 0",
       [](World& w) {
         w.copyTruncate("logs/app.log", "logs/app-20261216.log", 14, 4);
         w.put("logs/app.log", 3, 5);
       },
       {"tail logs/app.log: cut", "copy logs/app-20261216.log from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"}},
      {"copied to a name that does not match and cut in place: the copy is found in the directory",
       [](World& w) {
         w.copyTruncate("logs/app.log", "logs/app.log.1", 14, 4);
         w.put("logs/app.log", 3, 5);
       },
       {"tail logs/app.log: cut", "copy logs/app.log.1 from 10", "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"},
       "logs/app.log"},
      {"cut in place with no copy: the other files are not taken for one",
       [](World& w) {
         w.copyTruncate("logs/app.log", "logs/elsewhere.log", 14, 4);
         w.Files.erase("logs/elsewhere.log");
         w.put("logs/app.log", 3, 5);
       },
       {"tail logs/app.log: cut", "not the copy: logs/app.1.log", "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"},
       "logs/app.log"},
      {"rotated twice between two polls to names that match: the file in between is read whole",
       [](World& w) {
         w.rename("logs/app.log", "logs/app-1.log");
         w.put("logs/app-1.log", 12, 4);
         w.put("logs/app.log", 30, 5);
         w.rename("logs/app.log", "logs/app-2.log");
         w.put("logs/app.log", 3, 6);
       },
       {"tail logs/app.log: another file", "drain logs/app-1.log from 10", "copy logs/app-2.log from 0",
        "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"}},
      {"copied and cut twice between two polls: the first copy read on, the second whole",
       [](World& w) {
         w.copyTruncate("logs/app.log", "logs/app-1.log", 14, 4);
         w.put("logs/app.log", 6, 5);
         w.copyTruncate("logs/app.log", "logs/app-2.log", 6, 6);
         w.put("logs/app.log", 3, 7);
       },
       {"tail logs/app.log: cut", "copy logs/app-1.log from 10", "copy logs/app-2.log from 0",
        "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"}},
      {"rotated twice between two polls to names that do not match: the file in between is read whole",
       [](World& w) {
         w.rename("logs/app.log", "logs/app.log.1");
         w.put("logs/app.log.1", 12, 4);
         w.put("logs/app.log", 30, 5);
         w.rename("logs/app.log.1", "logs/app.log.2");
         w.rename("logs/app.log", "logs/app.log.1");
         w.put("logs/app.log", 3, 6);
       },
       {"tail logs/app.log: another file", "drain logs/app.log.2 from 10", "copy logs/app.log.1 from 0",
        "tail logs/app.log from 0"},
       {"tail logs/app.log from 3"},
       "logs/app.log"},
      {"renamed away and deleted: what it held after the last poll is lost",
       [](World& w) {
         w.Files.erase("logs/app.log");
         w.put("logs/app.log", 2, 5);
       },
       {"tail logs/app.log: another file", "drain in logs failed", "tail logs/app.log from 0"},
       {"tail logs/app.log from 2"},
       "logs/app.log"},
  };
  for (bool statIds : {true, false}) {
    for (const Case& c : cases) {
      SetUp();
      world_ = World();
      world_.StatGivesId = statIds;
      task_.FilePattern = c.Pattern;
      world_.put("logs/app.1.log", 20, 1);
      world_.put("logs/app.log", 10, 3);
      EXPECT_EQ(poll(), (Strings{"notice logs/app.log", "tail logs/app.log from 10"})) << c.What;
      c.Now(world_);
      EXPECT_EQ(poll(), c.Want) << c.What << (statIds ? "" : ", identities asked apart");
      EXPECT_EQ(poll(), c.Then) << c.What << (statIds ? "" : ", identities asked apart");
    }
  }
}

// A file followed before may be written again after the task left it (an
// application that reopens its log late) and so look like one made by a
// later rotation: it is never read again from its start.
TEST_F(Poll, AFileFollowedBeforeIsNeverTakenForANewOne) {
  task_.FilePattern = "logs/app.log";
  world_.put("logs/app.log", 10, 1);
  EXPECT_EQ(poll(), (Strings{"notice logs/app.log", "tail logs/app.log from 10"}));
  world_.rename("logs/app.log", "logs/app.log.1");
  world_.put("logs/app.log", 5, 2);
  EXPECT_EQ(poll(), (Strings{"tail logs/app.log: another file", "drain logs/app.log.1 from 10",
                             "tail logs/app.log from 0"}));
  world_.put("logs/app.log.1", 12, 3);  // written after the task left it
  world_.rename("logs/app.log.1", "logs/app.log.2");
  world_.rename("logs/app.log", "logs/app.log.1");
  world_.put("logs/app.log.1", 7, 4);
  world_.put("logs/app.log", 3, 5);
  EXPECT_EQ(poll(), (Strings{"tail logs/app.log: another file", "drain logs/app.log.1 from 5",
                             "tail logs/app.log from 0"}));
}

// The followed file's status query failing once (the file is still
// listed) neither makes the task leave it for an older match nor makes it
// look new afterwards.
TEST_F(Poll, TheFollowedFileIsKeptThroughAFailedQuery) {
  world_.put("logs/app0.log", 5, 1);
  world_.put("logs/app1.log", 10, 2);
  EXPECT_EQ(poll(), (Strings{"notice logs/app1.log", "tail logs/app1.log from 10"}));
  world_.Files["logs/app1.log"].StatsLeft = 0;
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10"}));
  world_.Files["logs/app1.log"].StatsLeft = -1;
  world_.put("logs/app1.log", 15, 3);
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10"}));
  // Gone from the listing too: passed over, as a vanished file is.
  world_.Files.erase("logs/app1.log");
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log failed", "drain in logs failed", "mark logs/app1.log",
                             "notice logs/app0.log", "tail logs/app0.log from 5"}));
}

TEST_F(Poll, ANewFileThatCannotBeQueriedAtOnePollIsStillNewAtTheNext) {
  world_.put("logs/app1.log", 10, 1);
  poll();
  world_.put("logs/app2.log", 30, 2);
  world_.Files["logs/app2.log"].StatsLeft = 0;  // listed, but its status cannot be read
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10"}));
  EXPECT_EQ(state_.CurrentFile, "logs/app1.log");
  world_.Files["logs/app2.log"].StatsLeft = -1;
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10", "mark logs/app1.log", "notice logs/app2.log",
                             "tail logs/app2.log from 0"}));
}

TEST_F(Poll, AMatchThatCannotBeQueriedIsPassedOverAndNoMatchKeepsTheFile) {
  world_.put("logs/app1.log", 10, 1);
  poll();
  world_.put("logs/app2.log", 30, 2);
  world_.Files["logs/app2.log"].StatsLeft = 0;
  EXPECT_EQ(poll(), (Strings{"tail logs/app1.log from 10"}));
  world_.Files.clear();  // everything gone: the task keeps trying its file
  bool following = false;
  EXPECT_EQ(poll(&following), (Strings{"tail logs/app1.log failed", "drain in logs failed"}));
  EXPECT_TRUE(following);
}

TEST_F(Poll, TheAlertLogIsNeverFollowedUnderAnyName) {
  task_.FilePattern = "*.log";
  world_.put("app.log", 10, 1);
  world_.put("alerts.log", 50, 5);
  EXPECT_EQ(poll(), (Strings{"notice app.log", "tail app.log from 10"}));
  // Reached by another name (a link): the same file, passed over too; the
  // newest of the others is taken.
  world_.put("records.log", 50, 9);
  world_.Files["records.log"].Id = world_.Files["alerts.log"].Id;
  world_.put("b.log", 20, 3);
  EXPECT_EQ(poll(), (Strings{"tail app.log from 10", "mark app.log", "notice b.log", "tail b.log from 0"}));
  // Replaced (rotated) between polls: its new identity is asked for afresh.
  world_.Files["alerts.log"].Id = world_.NextId++;
  world_.Files["alerts.log"].ModTime = 10;
  world_.Files["records.log"].ModTime = 1;
  EXPECT_EQ(poll(), (Strings{"tail b.log from 20"}));
  // Where the alert log is the only match, there is nothing to follow.
  task_.FilePattern = "alerts.log";
  state_ = makeWatchState(task_);
  bool following = true;
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
}

TEST_F(Poll, AFileNamedLikeTheAlertLogElsewhereIsFollowed) {
  task_.FilePattern = "logs/*.log";
  world_.put("alerts.log", 50, 5);
  world_.put("logs/alerts.log", 10, 1);
  EXPECT_EQ(poll(), (Strings{"notice logs/alerts.log", "tail logs/alerts.log from 10"}));
}

// The identity the alert log is compared by, on the real file system: one
// file under two names is one identity, two files with equal content are two.
TEST(FileIdentity, SameFileUnderAnyNameOnlyThen) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> serial{0};
  std::random_device rd;
  fs::path d =
      fs::temp_directory_path() / ("brantle-id-" + std::to_string(rd()) + "-" + std::to_string(serial++));
  fs::create_directories(d);
  for (const char* name : {"a.log", "c.log"}) std::ofstream(d / name, std::ios::binary) << "same\n";
  fs::create_hard_link(d / "a.log", d / "b.log");
  auto id = [&](const char* name, platform::FileId& out) {
    return platform::fileIdentity((d / name).string(), out);
  };
  platform::FileId a, b, c, gone;
  ASSERT_EQ(id("a.log", a), StatResult::Ok);
  ASSERT_EQ(id("b.log", b), StatResult::Ok);
  ASSERT_EQ(id("c.log", c), StatResult::Ok);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(id("missing.log", gone), StatResult::NotFound);
  std::error_code ec;
  fs::remove_all(d, ec);
}

}  // namespace
