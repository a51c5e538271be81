// One poll of the watch loop, on the made-up file system: what it reports
// (the lines that hold the keyword "#", the notices and the history marks,
// in the order they happen) is the test's one list of events. The files
// hold lines "#<tag>", so each line tells where it was read from, and a
// line read twice or lost shows.
#include "watcher/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tasks/trim.h"
#include "testing/fake_fs.h"
#include "testing/utf_reference.h"

namespace {

using platform::StatResult;
using Strings = std::vector<std::string>;

// The test's one list of events: the lines reported (trimmed), the notices
// and the history marks, in the order they happen.
struct EventList final : WatchSink {
  Strings Events;
  bool report(const Task&, std::string_view line, int) override {
    Events.emplace_back(trim(line));
    return true;
  }
  void notice(std::string_view path) override { Events.push_back("notice " + std::string(path)); }
  void mark(std::string_view path) override { Events.push_back("mark " + std::string(path)); }
};

// The polls' clock: every poll comes one poll interval after the one before.
int64_t clockMs = 0;

// The lines "#<tag>" for the space-separated tags.
std::string lines(std::string_view tags) {
  std::istringstream in{std::string(tags)};
  std::string out, tag;
  while (in >> tag) out += "#" + tag + "\n";
  return out;
}

// Public: the rows of the tables below change the world through it.
class Poll : public ::testing::Test {
 public:
  void SetUp() override { reset("logs/app*.log"); }

  // A fresh task with pattern on a file system holding the directories
  // "." and "logs".
  void reset(const char* pattern, bool statIds = true) {
    W.reset();  // its reader closes what it holds open on the old file system
    Fs = fakefs::FakeFs();
    Fs.StatGivesId = statIds;
    Fs.dir(".");
    Fs.dir("logs");
    Tk.Name = "T";
    Tk.FilePattern = pattern;
    Tk.Keywords = {"#"};
    restart();
  }

  // The task started again on the same file system.
  void restart() {
    Ops.Syntax = &posixSyntax;
    Ops.Fs = &Fs;
    Ops.Sink = &Sink;
    W.emplace(Tk, Ops);
  }

  // Appends the lines of tags to path (made when missing), modified at mtime;
  // in UTF-16 when Text says so, a file made or emptied beginning with the
  // mark.
  void write(const std::string& path, std::string_view tags, int64_t mtime) {
    std::string data = lines(tags);
    if (isUtf16(Text)) {
      bool big = Text == TextEncoding::Utf16BE;
      bool empty = !Fs.Names.count(path) || Fs.at(path).Bytes.empty();
      data = empty ? reference::utf16File(data, big) : reference::utf16Bytes(reference::toUtf16(data), big);
    }
    Fs.append(path, data, mtime);
  }

  // One poll; what it reported. No poll leaves a file open.
  Strings poll(bool* following = nullptr) {
    Sink.Events.clear();
    Fs.Asked.clear();
    clockMs += pollMs;
    bool f = W->poll(clockMs);
    if (following) *following = f;
    // Where a deleted file stays readable (POSIX) the followed file and the
    // files left are kept open; elsewhere no poll leaves a file open.
    if (Fs.DeletedStayReadable) EXPECT_LE(Fs.openHandles(), 1 + leftKept) << "a poll left a file open";
    else EXPECT_EQ(Fs.openHandles(), 0u) << "a poll left a file open";
    EXPECT_TRUE(W->Kept.File.valid()) << "a poll broke the followed file's invariants";
    return Sink.Events;
  }

  // How many calls a poll makes after start(): a hook placed before a
  // later call runs after the poll.
  int callsOfAPoll(const std::function<void()>& start) {
    start();
    int before = Fs.calls();
    poll();
    return Fs.calls() - before;
  }

  // The lines among events, sorted: what was reported, whatever the order.
  static Strings linesOf(Strings events) {
    std::erase_if(events, [](const std::string& e) { return e[0] != '#'; });
    std::sort(events.begin(), events.end());
    return events;
  }

  // A line appended to the followed file is the next poll's only report:
  // the offset is at the file's end, and nothing else is pending.
  Strings pollAfterALine() {
    write(W->Kept.File.path(), "then", 100);
    return poll();
  }

  Task Tk;
  TextEncoding Text = TextEncoding::Bytes;
  fakefs::FakeFs Fs;
  EventList Sink;
  PollOps Ops;
  std::optional<Watch> W;
};

const Strings then{"#then"};

TEST_F(Poll, TheFileBeingLeftIsReadToItsEndBeforeItsMarkAndTheNotice) {
  write("logs/app1.log", "a1", 1);
  bool following = false;
  // At start-up what the file holds is not reported.
  EXPECT_EQ(poll(&following), (Strings{"notice logs/app1.log"}));
  EXPECT_TRUE(following);
  write("logs/app1.log", "a2", 2);
  write("logs/app2.log", "b1 b2", 3);
  EXPECT_EQ(poll(), (Strings{"#a2", "mark logs/app1.log", "notice logs/app2.log", "#b1", "#b2"}));
  EXPECT_EQ(W->Kept.File.path(), "logs/app2.log");
  EXPECT_EQ(pollAfterALine(), then);
}

TEST_F(Poll, UntilAFirstFileNothingIsReadAndTheLongPauseIsChosen) {
  bool following = true;
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
  Fs.remove("logs");  // not even the directory
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
}

// Where a newly taken-up file is read from: from its start when it appeared
// since the previous poll's complete expansion, from its size otherwise.
TEST_F(Poll, WhereATakenUpFileIsReadFrom) {
  struct Case {
    const char* What;
    void (*Before)(Poll&);  // the world at the previous poll; null: no previous poll
    void (*Now)(Poll&);     // what changes before the poll under test
    Strings Want;
    const char* Pattern = "logs/app*.log";
    bool FollowFirst = false;  // follow logs/app1.log ("#a1") before the previous poll
  } cases[] = {
      {"a new file appeared since the previous poll",
       [](Poll& p) { p.write("logs/app1.log", "a1", 1); },
       [](Poll& p) { p.write("logs/app2.log", "b1", 2); },
       {"mark logs/app1.log", "notice logs/app2.log", "#b1"}},
      {"a file that was there at the previous poll became the newest",
       [](Poll& p) {
         p.write("logs/app1.log", "a1", 2);
         p.write("logs/app2.log", "b1 b2", 1);
       },
       [](Poll& p) { p.write("logs/app2.log", "b3", 3); },
       {"mark logs/app1.log", "notice logs/app2.log", "#b3"}},
      {"a file that was there at the previous poll became the newest, cut shorter",
       [](Poll& p) {
         p.write("logs/app1.log", "a1", 2);
         p.write("logs/app2.log", "b1 b2", 1);
       },
       [](Poll& p) {
         p.Fs.at("logs/app2.log").Bytes.clear();
         p.write("logs/app2.log", "c1", 3);
       },
       {"mark logs/app1.log", "notice logs/app2.log", "#c1"}},
      {"the first file after start-up",
       nullptr,
       [](Poll& p) { p.write("logs/app1.log", "a1", 1); },
       {"notice logs/app1.log"}},
      {"the first file after a poll that found nothing",
       [](Poll&) {},
       [](Poll& p) { p.write("logs/app1.log", "a1", 1); },
       {"notice logs/app1.log", "#a1"}},
      {"the first file after a poll that found not even the directory",
       [](Poll& p) { p.Fs.remove("logs"); },
       [](Poll& p) {
         p.Fs.dir("logs");
         p.write("logs/app1.log", "a1", 1);
       },
       {"notice logs/app1.log", "#a1"}},
      {"the first file after a poll whose listing failed",
       [](Poll& p) { p.Fs.at("logs").ListBreaks = 0; },
       [](Poll& p) {
         p.Fs.at("logs").ListBreaks = -1;
         p.write("logs/app1.log", "a1", 1);
       },
       {"notice logs/app1.log"}},
      {"a new file after a poll whose listing failed partway",
       [](Poll& p) { p.Fs.at("logs").ListBreaks = 1; },
       [](Poll& p) {
         p.Fs.at("logs").ListBreaks = -1;
         p.write("logs/app2.log", "b1", 2);
       },
       {"mark logs/app1.log", "notice logs/app2.log"},
       "logs/app*.log",
       true},
      {"a new file after a poll that could not query the directory",
       [](Poll& p) { p.Fs.at("logs").Stat = StatResult::Failed; },
       [](Poll& p) {
         p.Fs.at("logs").Stat = StatResult::Ok;
         p.write("logs/app2.log", "b1", 2);
       },
       {"mark logs/app1.log", "notice logs/app2.log"},
       "logs/app*.log",
       true},
      {"a new file found by a listing that fails after it",
       [](Poll& p) { p.write("logs/app1.log", "a1", 1); },
       [](Poll& p) {
         p.write("logs/app0.log", "z1", 2);
         p.write("logs/zzz.txt", "y1", 1);
         p.Fs.at("logs").ListBreaks = 2;
       },
       {"mark logs/app1.log", "notice logs/app0.log", "#z1"},
       "logs/*"},
      {"new files of equal time: the first in name order is the newest, the other comes before it",
       [](Poll& p) { p.write("logs/app1.log", "a1", 1); },
       [](Poll& p) {
         p.write("logs/app3.log", "c1", 2);
         p.write("logs/app2.log", "b1", 2);
       },
       {"mark logs/app1.log", "notice logs/app3.log", "#c1", "mark logs/app3.log", "notice logs/app2.log",
        "#b1"}},
      {"a plain path that appeared after a poll that found nothing",
       [](Poll&) {},
       [](Poll& p) { p.write("logs/app.log", "a1", 1); },
       {"notice logs/app.log", "#a1"},
       "logs/app.log"},
  };
  for (const Case& c : cases) {
    reset(c.Pattern);
    if (c.FollowFirst) {
      write("logs/app1.log", "a1", 1);
      poll();
    }
    if (c.Before) {
      c.Before(*this);
      poll();
    }
    c.Now(*this);
    EXPECT_EQ(poll(), c.Want) << c.What;
    EXPECT_EQ(pollAfterALine(), then) << c.What;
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
    void (*Between)(Poll&);  // a poll sees this first; null: no such poll
    Strings WantBetween;
    void (*Now)(Poll&);
    Strings Want;
  } cases[] = {
      {"renamed away, a new file grown past the offset",
       nullptr,
       {},
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log.1", "a3", 2);
         p.write("logs/app.log", "b1 b2 b3", 2);
       },
       {"#a3", "#b1", "#b2", "#b3"}},
      {"deleted, a new file as long as the offset",
       nullptr,
       {},
       [](Poll& p) { p.Fs.replace("logs/app.log", lines("b1 b2"), 2); },
       {"#b1", "#b2"}},
      {"the same file grown", nullptr, {}, [](Poll& p) { p.write("logs/app.log", "a3", 2); }, {"#a3"}},
      {"the same file cut shorter",
       nullptr,
       {},
       [](Poll& p) {
         p.Fs.at("logs/app.log").Bytes.clear();
         p.write("logs/app.log", "b1", 2);
       },
       {"#b1"}},
      {"renamed away for a poll (read where it went), then a new file",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/old.txt");
         p.write("logs/old.txt", "a3", 2);
       },
       {"#a3"},
       [](Poll& p) {
         p.write("logs/old.txt", "a4", 3);
         p.write("logs/app.log", "b1", 4);
       },
       {"#a4", "#b1"}},
      {"replaced as a newer file appears: the file being left is read whole first",
       nullptr,
       {},
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log.1", "a3", 2);
         p.write("logs/app.log", "b1", 2);
         p.write("logs/app2.log", "c1", 3);
       },
       {"#a3", "#b1", "mark logs/app.log", "notice logs/app2.log", "#c1"}},
  };
  for (bool statIds : {true, false}) {
    for (const Case& c : cases) {
      reset("logs/app*.log", statIds);
      write("logs/app.log", "a1 a2", 1);
      EXPECT_EQ(poll(), (Strings{"notice logs/app.log"})) << c.What;
      std::string how = statIds ? "" : ", identities asked apart";
      if (c.Between) {
        c.Between(*this);
        EXPECT_EQ(poll(), c.WantBetween) << c.What << how;
      }
      c.Now(*this);
      EXPECT_EQ(poll(), c.Want) << c.What << how;
      EXPECT_EQ(pollAfterALine(), then) << c.What << how;
    }
  }
}

// A followed file that cannot be opened for a while (held without sharing,
// access denied) but still has its name is tried again at the next poll,
// and not looked for elsewhere.
TEST_F(Poll, AnUnreadableFollowedFileIsTriedAgainNotSearchedFor) {
  for (bool statIds : {true, false}) {
    reset("logs/app*.log", statIds);
    write("logs/app.log", "a1", 1);
    poll();
    Fs.at("logs/app.log").Unreadable = true;
    write("logs/app.log", "a2", 2);
    EXPECT_EQ(poll(), Strings{});
    for (const std::string& asked : Fs.Asked) EXPECT_NE(asked, "find in logs") << statIds;
    Fs.at("logs/app.log").Unreadable = false;
    write("logs/app.log", "a3", 3);
    EXPECT_EQ(poll(), (Strings{"#a2", "#a3"})) << statIds;
  }
}

// The size a file is taken up at came by name; the first read learns which
// file it is, and the file left behind has no say. A file that was among the
// matches is read from the size it had at the previous poll: the lines that
// made it the newest are read.
TEST_F(Poll, TheFileOfATakenUpNameIsLearntAtItsFirstRead) {
  write("logs/app1.log", "a1", 2);
  write("logs/app2.log", "b1", 1);
  poll();
  write("logs/app2.log", "b2", 3);
  EXPECT_EQ(poll(), (Strings{"mark logs/app1.log", "notice logs/app2.log", "#b2"}));
  Fs.replace("logs/app2.log", lines("c1 c2 c3"), 4);
  EXPECT_EQ(poll(), (Strings{"#c1", "#c2", "#c3"}));
}

// Rotations as real systems make them, each from a task that follows
// logs/app.log ("#a1" read) beside an older logs/app.1.log: the followed
// file is followed by its identity, whatever its name; files that appeared
// since the previous poll are read from their start, oldest first; an old
// file under a new name is not new. Every row runs with identities given by
// the status query (POSIX) and asked for apart (Windows).
TEST_F(Poll, RotationsFollowTheFile) {
  struct Case {
    const char* What;
    void (*Now)(Poll&);
    Strings Want;
    const char* Pattern = "logs/app*.log";
  } cases[] = {
      {"renamed to a name that matches, nothing made in its place: no line read twice",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app-20261216.log");
         p.write("logs/app-20261216.log", "a2", 5);
       },
       {"mark logs/app.log", "notice logs/app-20261216.log", "#a2"}},
      {"renamed to a name that matches, a new file made in its place",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app-20261216.log");
         p.write("logs/app-20261216.log", "a2", 4);
         p.write("logs/app.log", "b1", 5);
       },
       {"#a2", "#b1"}},
      {"numbered logs shift up by one: the followed one is drained, the old one under a new name is not new",
       [](Poll& p) {
         p.Fs.rename("logs/app.1.log", "logs/app.2.log");
         p.Fs.rename("logs/app.log", "logs/app.1.log");
         p.write("logs/app.1.log", "a2", 4);
         p.write("logs/app.log", "b1", 5);
       },
       {"#a2", "#b1"}},
      {"three new files between two polls: each read from its start, oldest first",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 2);
         p.write("logs/app-c.log", "r1", 6);
         p.write("logs/app-a.log", "p1", 4);
         p.write("logs/app-b.log", "q1", 5);
       },
       {"#a2", "mark logs/app.log", "notice logs/app-a.log", "#p1", "mark logs/app-a.log",
        "notice logs/app-b.log", "#q1", "mark logs/app-b.log", "notice logs/app-c.log", "#r1"}},
      {"an older match becomes the newest: read from its size at the previous poll",
       [](Poll& p) { p.write("logs/app.1.log", "o3", 5); },
       {"mark logs/app.log", "notice logs/app.1.log", "#o3"}},
      {"renamed away out of the pattern, a new file in its place",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log.1", "a2", 4);
         p.write("logs/app.log", "b1", 5);
       },
       {"#a2", "#b1"},
       "logs/app.log"},
      {"copied to a name that matches and cut in place: read on in the copy, then from 0",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 3);
         p.Fs.copyTruncate("logs/app.log", "logs/app-20261216.log", 4);
         p.write("logs/app.log", "b1", 5);
       },
       {"#a2", "#b1"}},
      {"copied to a name that does not match and cut in place: the copy is found in the directory",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 3);
         p.Fs.copyTruncate("logs/app.log", "logs/app.log.1", 4);
         p.write("logs/app.log", "b1", 5);
       },
       {"#a2", "#b1"},
       "logs/app.log"},
      {"cut in place with no copy: the other files are not taken for one",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 3);
         p.Fs.at("logs/app.log").Bytes.clear();
         p.write("logs/app.log", "b1", 5);
       },
       {"#b1"},
       "logs/app.log"},
      {"rotated twice between two polls to names that match: the file in between is read whole",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app-1.log");
         p.write("logs/app-1.log", "a2", 4);
         p.write("logs/app.log", "b1", 5);
         p.Fs.rename("logs/app.log", "logs/app-2.log");
         p.write("logs/app.log", "c1", 6);
       },
       {"#a2", "#b1", "#c1"}},
      {"copied and cut twice between two polls: the first copy read on, the second whole",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 3);
         p.Fs.copyTruncate("logs/app.log", "logs/app-1.log", 4);
         p.write("logs/app.log", "b1", 5);
         p.Fs.copyTruncate("logs/app.log", "logs/app-2.log", 6);
         p.write("logs/app.log", "c1", 7);
       },
       {"#a2", "#b1", "#c1"}},
      {"rotated twice between two polls to names that do not match: the file in between is read whole",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log.1", "a2", 4);
         p.write("logs/app.log", "b1", 5);
         p.Fs.rename("logs/app.log.1", "logs/app.log.2");
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log", "c1", 6);
       },
       {"#a2", "#b1", "#c1"},
       "logs/app.log"},
      {"rotated three times between two polls to names that match: the files in between read oldest first",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app-1.log");
         p.write("logs/app-1.log", "a2", 4);
         p.write("logs/app.log", "b1", 5);
         p.Fs.rename("logs/app.log", "logs/app-2.log");
         p.write("logs/app.log", "c1", 6);
         p.Fs.rename("logs/app.log", "logs/app-3.log");
         p.write("logs/app.log", "d1", 7);
       },
       {"#a2", "#b1", "#c1", "#d1"}},
      {"rotated twice to names that do not match, an unrelated file written beside: it is not read",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log.1", "a2", 4);
         p.write("logs/app.log", "b1", 5);
         p.write("logs/other.txt", "x1", 5);
         p.Fs.rename("logs/app.log.1", "logs/app.log.2");
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.write("logs/app.log", "c1", 6);
       },
       {"#a2", "#b1", "#c1"},
       "logs/app.log"},
      {"renamed away and deleted: what it held after the last poll is lost",
       [](Poll& p) {
         p.write("logs/app.log", "a2", 4);
         p.Fs.remove("logs/app.log");
         p.write("logs/app.log", "b1", 5);
       },
       {"#b1"},
       "logs/app.log"},
  };
  // The same with UTF-16 logs, each file beginning with its mark.
  for (TextEncoding text : {TextEncoding::Bytes, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    Text = text;
    for (bool statIds : {true, false}) {
      for (const Case& c : cases) {
        reset(c.Pattern, statIds);
        write("logs/app.1.log", "o1 o2", 1);
        write("logs/app.log", "a1", 3);
        EXPECT_EQ(poll(), (Strings{"notice logs/app.log"})) << c.What;
        c.Now(*this);
        std::string how = std::string(statIds ? "" : ", identities asked apart") +
                          (text == TextEncoding::Bytes     ? ""
                           : text == TextEncoding::Utf16LE ? ", UTF-16LE"
                                                           : ", UTF-16BE");
        EXPECT_EQ(poll(), c.Want) << c.What << how;
        EXPECT_EQ(pollAfterALine(), then) << c.What << how;
      }
    }
  }
  Text = TextEncoding::Bytes;
}

// A file followed before may be written again after the task left it (an
// application that reopens its log late) and so look like one made by a
// later rotation: it is read on, never again from its start.
TEST_F(Poll, AFileFollowedBeforeIsNeverTakenForANewOne) {
  reset("logs/app.log");
  write("logs/app.log", "a1", 1);
  EXPECT_EQ(poll(), (Strings{"notice logs/app.log"}));
  Fs.rename("logs/app.log", "logs/app.log.1");
  write("logs/app.log", "b1", 2);
  EXPECT_EQ(poll(), (Strings{"#b1"}));
  write("logs/app.log.1", "a2", 3);  // written after the task left it
  Fs.rename("logs/app.log.1", "logs/app.log.2");
  Fs.rename("logs/app.log", "logs/app.log.1");
  write("logs/app.log.1", "b2", 4);
  write("logs/app.log", "c1", 5);
  EXPECT_EQ(poll(), (Strings{"#a2", "#b2", "#c1"}));
}

// A file the task left is read on at the next polls: a daemon goes on
// writing to its log until it reopens it, after logrotate has made the new
// one (rename, "create", then the signal). It is dropped once it is gone,
// no longer holds what was read, or has not grown for leftQuietMs; after
// that no poll looks it up. Each row starts from logs/app.log followed with
// "#a1" read, and runs its polls in turn (a poll every pollMs).
TEST_F(Poll, AFileLeftIsReadOnWhileItsWriterGoesOn) {
  struct Step {
    void (*Do)(Poll&);
    Strings Want;
  };
  struct Case {
    const char* What;
    const char* Pattern;
    std::vector<Step> Steps;
    const char* DroppedName;  // no longer looked up after the last step; null: not checked
  };
  // logrotate's "create" to a name the pattern does not match; the daemon
  // has not reopened yet.
  auto rotate = [](Poll& p) {
    p.Fs.rename("logs/app.log", "logs/app.log.1");
    p.write("logs/app.log.1", "a2", 2);
    p.Fs.append("logs/app.log", "", 3);
  };
  auto nothing = [](Poll&) {};
  const Case cases[] = {
      {"written for two more polls after the new file was made, then the reopen",
       "logs/app.log",
       {{rotate, {"#a2"}},
        {[](Poll& p) { p.write("logs/app.log.1", "a3", 4); }, {"#a3"}},
        {[](Poll& p) {
           p.write("logs/app.log.1", "a4", 5);
           p.write("logs/app.log", "b1", 6);
         },
         {"#a4", "#b1"}}},
       nullptr},
      {"written at every poll for longer than the quiet time, then the reopen",
       "logs/app.log",
       {{rotate, {"#a2"}},
        {[](Poll& p) { p.write("logs/app.log.1", "a3", 4); }, {"#a3"}},
        {[](Poll& p) { p.write("logs/app.log.1", "a4", 5); }, {"#a4"}},
        {[](Poll& p) { p.write("logs/app.log.1", "a5", 6); }, {"#a5"}},
        {[](Poll& p) { p.write("logs/app.log.1", "a6", 7); }, {"#a6"}},
        {[](Poll& p) {
           p.write("logs/app.log.1", "a7", 8);
           p.write("logs/app.log", "b1", 9);
         },
         {"#a7", "#b1"}}},
       nullptr},
      {"renamed again while it is read on (numbered logs shift)",
       "logs/app.log",
       {{rotate, {"#a2"}},
        {[](Poll& p) {
           p.Fs.rename("logs/app.log.1", "logs/app.log.2");
           p.write("logs/app.log.2", "a3", 4);
         },
         {"#a3"}}},
       nullptr},
      {"rotated twice between two polls, the file in between written on after the newest was made",
       "logs/app.log",
       {{[](Poll& p) {
           p.Fs.rename("logs/app.log", "logs/app.log.1");
           p.write("logs/app.log.1", "a2", 2);
           p.write("logs/app.log", "b1", 3);
           p.Fs.rename("logs/app.log.1", "logs/app.log.2");
           p.Fs.rename("logs/app.log", "logs/app.log.1");
           p.Fs.append("logs/app.log", "", 4);
           p.write("logs/app.log.1", "b2", 5);
         },
         {"#a2", "#b1", "#b2"}},
        {[](Poll& p) { p.write("logs/app.log.1", "b3", 6); }, {"#b3"}},
        {[](Poll& p) { p.write("logs/app.log", "c1", 7); }, {"#c1"}}},
       nullptr},
      {"no longer growing: dropped after the quiet time",
       "logs/app.log",
       {{rotate, {"#a2"}}, {nothing, {}}, {nothing, {}}, {nothing, {}}},
       "logs/app.log.1"},
      {"deleted (compressed away): dropped",
       "logs/app.log",
       {{rotate, {"#a2"}}, {[](Poll& p) { p.Fs.remove("logs/app.log.1"); }, {}}},
       "logs/app.log.1"},
      {"its bytes changed (cut and written again): dropped, not read",
       "logs/app.log",
       {{rotate, {"#a2"}},
        {[](Poll& p) {
           p.Fs.at("logs/app.log.1").Bytes.clear();
           p.write("logs/app.log.1", "x1 x2 x3", 4);
         },
         {}}},
       "logs/app.log.1"},
      {"dated names: the new file is the newest before the reopen, the old one after a late write",
       "logs/app*.log",
       {{[](Poll& p) {
           p.Fs.rename("logs/app.log", "logs/app-20261216.log");
           p.write("logs/app-20261216.log", "a2", 2);
           p.Fs.append("logs/app.log", "", 3);
         },
         {"#a2"}},
        {[](Poll& p) { p.write("logs/app-20261216.log", "a3", 4); },
         {"#a3", "mark logs/app.log", "notice logs/app-20261216.log"}},
        {[](Poll& p) { p.write("logs/app.log", "b1", 5); },
         {"#b1", "mark logs/app-20261216.log", "notice logs/app.log"}}},
       nullptr},
      {"dated names, a late reopen, and the new file rotated away before it was ever the newest",
       "logs/app*.log",
       {{[](Poll& p) {
           p.Fs.rename("logs/app.log", "logs/app-1.log");
           p.Fs.append("logs/app.log", "", 2);
           p.write("logs/app-1.log", "a2", 3);
         },
         {"mark logs/app.log", "notice logs/app-1.log", "#a2"}},
        {[](Poll& p) {
           p.write("logs/app.log", "b1", 4);  // the reopen
           p.Fs.rename("logs/app.log", "logs/app-2.log");
           p.Fs.append("logs/app.log", "", 5);
           p.write("logs/app-2.log", "b2", 6);
           p.write("logs/app.log", "c1", 7);  // the next reopen
         },
         {"#b1", "#b2", "mark logs/app-1.log", "notice logs/app.log", "#c1"}}},
       nullptr},
      {"another file the newest for one poll (a detour): the file left read on, read again from there",
       "logs/app*.log",
       {{[](Poll& p) {
           p.write("logs/app.log", "a2", 2);
           p.write("logs/app-x.log", "x1", 9);
         },
         {"#a2", "mark logs/app.log", "notice logs/app-x.log", "#x1"}},
        {[](Poll& p) {
           p.Fs.at("logs/app-x.log").ModTime = 1;
           p.write("logs/app.log", "a3", 3);
         },
         {"#a3", "mark logs/app-x.log", "notice logs/app.log"}}},
       nullptr},
      {"a compressor writing a rotated log: passed over while it grows, never read",
       "logs/app.log*",
       {{[](Poll& p) {
           p.write("logs/app.log", "a2", 2);
           p.Fs.append("logs/app.log.2.gz", "#z1\n", 9);
         },
         {"#a2"}},
        {[](Poll& p) {
           p.write("logs/app.log", "a3", 3);
           p.Fs.append("logs/app.log.2.gz", "#z2\n", 10);
         },
         {"#a3"}},
        {[](Poll& p) {
           p.Fs.at("logs/app.log.2.gz").ModTime = 0;  // done: its time set back to the log's
           p.write("logs/app.log", "a4", 4);
         },
         {"#a4"}}},
       nullptr},
      {"a copy that appeared during a detour holds what was read: read on from the offset",
       "logs/app*.log",
       {{[](Poll& p) {
           p.write("logs/app.log", "a2", 2);
           p.Fs.append("logs/app-1.log", lines("a1 a2"), 3);
           p.write("logs/app-z.log", "z1", 9);
         },
         {"#a2", "mark logs/app.log", "notice logs/app-1.log", "mark logs/app-1.log", "notice logs/app-z.log",
          "#z1"}}},
       nullptr},
  };
  for (bool statIds : {true, false}) {
    for (const Case& c : cases) {
      reset(c.Pattern, statIds);
      write("logs/app.log", "a1", 1);
      EXPECT_EQ(poll(), (Strings{"notice logs/app.log"})) << c.What;
      std::string how = statIds ? "" : ", identities asked apart";
      for (size_t i = 0; i < c.Steps.size(); i++) {
        c.Steps[i].Do(*this);
        EXPECT_EQ(poll(), c.Steps[i].Want) << c.What << how << ", poll " << i + 1;
      }
      if (c.DroppedName) {
        poll();
        for (const std::string& asked : Fs.Asked) {
          EXPECT_EQ(asked.find(c.DroppedName), std::string::npos) << c.What << how << ": " << asked;
          EXPECT_NE(asked, "find in logs") << c.What << how;
        }
      }
      EXPECT_EQ(pollAfterALine(), then) << c.What << how;
    }
  }
}

// A daemon writes to its rotated log until it reopens its own, and a
// compressor deletes that log a moment later (logrotate's delaycompress at
// the next rotation, with the rotations close together): the lines written
// after the task's last read of it are read through the handle kept open
// from that read, where a deleted file stays readable. The handles are
// closed once the files are dropped.
TEST_F(Poll, ARotatedLogDeletedAfterItsLastLinesIsReadToItsEnd) {
  struct Step {
    void (*Do)(Poll&);
    Strings Want;
  };
  struct Case {
    const char* What;
    const char* Pattern;
    std::vector<Step> Steps;
  };
  auto rotate = [](Poll& p) {
    p.Fs.rename("logs/app.log", "logs/app.log.1");
    p.Fs.append("logs/app.log", "", 2);
    p.write("logs/app.log.1", "a2", 3);
  };
  // The file deleted while its writer goes on, which the writer reaches.
  static std::shared_ptr<fakefs::Node> deleted;
  auto lastLinesReopenDelete = [](Poll& p) {
    p.write("logs/app.log.1", "a3", 4);
    p.write("logs/app.log", "b1", 5);
    p.Fs.remove("logs/app.log.1");
  };
  const Case cases[] = {
      {"a file left", "logs/app.log", {{rotate, {"#a2"}}, {lastLinesReopenDelete, {"#a3", "#b1"}}}},
      {"the followed file under the rotated name (the newest until the reopen)",
       "logs/app.log*",
       {{rotate, {"mark logs/app.log", "notice logs/app.log.1", "#a2"}},
        // The new log is one of the files left until it is the newest: read
        // first, as any file left is.
        {lastLinesReopenDelete, {"#b1", "#a3", "mark logs/app.log.1", "notice logs/app.log"}}}},
      {"renamed, written, and deleted between two polls",
       "logs/app.log",
       {{[](Poll& p) {
           p.write("logs/app.log", "a2", 2);
           p.Fs.rename("logs/app.log", "logs/app.log.1");
           p.Fs.append("logs/app.log", "", 3);
           p.write("logs/app.log.1", "a3", 4);
           p.write("logs/app.log", "b1", 5);
           p.Fs.remove("logs/app.log.1");
         },
         {"#a2", "#a3", "#b1"}}}},
      {"deleted while its writer goes on: read on until it is quiet",
       "logs/app.log",
       {{rotate, {"#a2"}},
        {[](Poll& p) {
           p.write("logs/app.log.1", "a3", 4);
           deleted = p.Fs.Names.at("logs/app.log.1");
           p.Fs.remove("logs/app.log.1");
         },
         {"#a3"}},
        {[](Poll&) { deleted->Bytes += "#a4\n"; }, {"#a4"}},
        {[](Poll& p) { p.write("logs/app.log", "b1", 5); }, {"#b1"}}}},
  };
  for (const Case& c : cases) {
    reset(c.Pattern);
    Fs.DeletedStayReadable = true;
    write("logs/app.log", "a1", 1);
    EXPECT_EQ(poll(), (Strings{"notice logs/app.log"})) << c.What;
    for (size_t i = 0; i < c.Steps.size(); i++) {
      c.Steps[i].Do(*this);
      EXPECT_EQ(poll(), c.Steps[i].Want) << c.What << ", poll " << i + 1;
    }
    // Quiet: the deleted file is closed, only the followed one stays open.
    for (int i = 0; i <= heldQuietPolls + 1; i++) poll();
    EXPECT_EQ(Fs.openHandles(), 1u) << c.What;
    EXPECT_EQ(pollAfterALine(), then) << c.What;
  }
  // The followed file deleted with nothing in its place, its writer going
  // on: read through its handle until it is quiet, then closed, its room
  // given back.
  reset("logs/app.log");
  Fs.DeletedStayReadable = true;
  write("logs/app.log", "a1", 1);
  poll();
  deleted = Fs.Names.at("logs/app.log");
  Fs.remove("logs/app.log");
  deleted->Bytes += "#a2\n";
  EXPECT_EQ(poll(), (Strings{"#a2"}));
  for (int i = 0; i <= heldQuietPolls; i++) poll();
  EXPECT_EQ(Fs.openHandles(), 0u);
  deleted->Bytes += "#a3\n";
  EXPECT_EQ(poll(), (Strings{}));
  EXPECT_EQ(pollAfterALine(), then);
  // Where a deleted file held open keeps its name (Windows), nothing is
  // held open between polls.
  reset("logs/app.log");
  write("logs/app.log", "a1", 1);
  poll();
  rotate(*this);
  EXPECT_EQ(poll(), (Strings{"#a2"}));
  EXPECT_EQ(Fs.openHandles(), 0u);
}

// While a rotated log is still written, the task looks again sooner: its
// last lines come just before its writer reopens, and a compressor may
// delete it soon after.
TEST_F(Poll, ARotatedLogStillWrittenIsPolledSooner) {
  reset("logs/app.log");
  bool following = true;
  poll(&following);
  EXPECT_EQ(W->pauseMs(following), noFilePollMs) << "no file yet";
  write("logs/app.log", "a1", 1);
  poll(&following);
  EXPECT_EQ(W->pauseMs(following), pollMs) << "a file followed, nothing left";
  Fs.rename("logs/app.log", "logs/app.log.1");
  Fs.append("logs/app.log", "", 2);
  write("logs/app.log.1", "a2", 3);
  EXPECT_EQ(poll(&following), (Strings{"#a2"}));
  EXPECT_EQ(W->pauseMs(following), leftPollMs) << "a file left this poll";
  write("logs/app.log.1", "a3", 4);
  EXPECT_EQ(poll(&following), (Strings{"#a3"}));
  EXPECT_EQ(W->pauseMs(following), leftPollMs) << "the file left grew";
  EXPECT_EQ(poll(&following), (Strings{}));
  EXPECT_EQ(W->pauseMs(following), pollMs) << "the file left quiet since the poll before";
  // Followed under the rotated name, nothing left behind (a pattern that
  // matches the rotated names, no new file yet): its writer may add its
  // last lines before it reopens its log.
  reset("logs/app.log*");
  write("logs/app.log", "a1", 1);
  poll(&following);
  Fs.rename("logs/app.log", "logs/app.log.1");
  write("logs/app.log.1", "a2", 3);
  EXPECT_EQ(poll(&following), (Strings{"mark logs/app.log", "notice logs/app.log.1", "#a2"}));
  EXPECT_EQ(W->pauseMs(following), leftPollMs) << "renamed to a match";
  EXPECT_EQ(poll(&following), (Strings{}));
  EXPECT_EQ(W->pauseMs(following), pollMs) << "quiet since the rename";
}

// Two rotations close together (or a slow poll): the name is replaced once
// between two polls and once more while the poll reads the file that went
// first. The file taken up in between is read where it went in that poll,
// before a compressor can delete it, at whatever call of the poll the
// second rotation lands; nothing is read twice.
TEST_F(Poll, ARotationWhileThePollReadsTheOneBeforeLosesNothing) {
  struct Case {
    bool StatIds;
    bool Held;  // a deleted file stays readable through a handle (POSIX)
  } cases[] = {{true, false}, {false, false}, {true, true}};
  for (const Case& c : cases) {
    auto start = [&] {
      reset("logs/app.log", c.StatIds);
      Fs.DeletedStayReadable = c.Held;
      write("logs/app.log", "a1", 1);
      poll();
      write("logs/app.log", "a2", 2);
      Fs.rename("logs/app.log", "logs/app.log.1");
      write("logs/app.log", "b1", 3);
    };
    int n = callsOfAPoll(start) + 1;
    for (int at = 0; at <= n; at++) {
      start();
      bool rotated = false;
      Fs.before(at, [&] {
        rotated = true;
        write("logs/app.log", "b2", 4);
        Fs.rename("logs/app.log.1", "logs/app.log.2");
        Fs.rename("logs/app.log", "logs/app.log.1");
        write("logs/app.log", "c1", 5);
      });
      Strings got = poll();
      if (!rotated) continue;  // past the poll's last call
      // The file rotated first is compressed away before the next poll;
      // where a deleted file stays readable, the one in between too (a
      // slow poll that comes after the next rotation).
      Fs.remove("logs/app.log.2");
      if (c.Held) Fs.remove("logs/app.log.1");
      write("logs/app.log", "c2", 6);
      for (const std::string& e : poll()) got.push_back(e);
      EXPECT_EQ(linesOf(got), (Strings{"#a2", "#b1", "#b2", "#c1", "#c2"}))
          << "second rotation before call " << at << (c.StatIds ? "" : ", identities asked apart")
          << (c.Held ? ", deleted files held open" : "");
    }
  }
}

// A rotation that lands inside a poll, its daemon writing the rotated log
// after the poll until it reopens, and a compressor deleting the rotated
// log before the next poll: where a deleted file stays readable, its last
// lines are read all the same, wherever in the poll the rotation landed.
TEST_F(Poll, ARotationInsideAPollThenTheRotatedLogDeletedLosesNothing) {
  for (const char* pattern : {"logs/app.log", "logs/app.log*"}) {
    auto start = [&] {
      reset(pattern);
      Fs.DeletedStayReadable = true;
      write("logs/app.log", "a1", 1);
      poll();
      write("logs/app.log", "a2", 2);
    };
    int n = callsOfAPoll(start) + 1;
    for (int at = 0; at <= n; at++) {
      start();
      bool rotated = false;
      Fs.before(at, [&] {
        rotated = true;
        Fs.rename("logs/app.log", "logs/app.log.1");
        Fs.append("logs/app.log", "", 3);
      });
      Strings got = poll();
      if (!rotated) continue;  // past the poll's last call
      write("logs/app.log.1", "a3", 4);
      write("logs/app.log", "b1", 5);
      Fs.remove("logs/app.log.1");
      for (const std::string& e : poll()) got.push_back(e);
      write("logs/app.log", "b2", 6);
      for (const std::string& e : poll()) got.push_back(e);
      EXPECT_EQ(linesOf(got), (Strings{"#a2", "#a3", "#b1", "#b2"}))
          << pattern << ", rotation before call " << at;
    }
  }
}

// A poll that lands in the middle of logrotate's chain of renames (".1" to
// ".2", the log to ".1", a new log made), each step placed before any call
// of the poll: neither the file left (".1", its daemon not reopened yet)
// nor the followed one is given up because one lookup missed it, and no
// line is read twice. The daemon writes "a3" to the file left before the
// poll, "a4" after it, then reopens ("c1").
TEST_F(Poll, ARenameChainInterleavedWithThePollLosesNothing) {
  struct Case {
    const char* Pattern;
    bool StatIds;
  } cases[] = {{"logs/app.log", true}, {"logs/app.log", false}};
  for (const Case& c : cases) {
    // The first rotation: the file left is logs/app.log.1; the new log
    // (written once, "b1") is the followed one.
    auto start = [&] {
      reset(c.Pattern, c.StatIds);
      write("logs/app.log", "a1", 1);
      poll();
      Fs.rename("logs/app.log", "logs/app.log.1");
      write("logs/app.log.1", "a2", 2);
      write("logs/app.log", "b1", 3);
      EXPECT_EQ(poll(), (Strings{"#a2", "#b1"})) << c.Pattern;
      write("logs/app.log.1", "a3", 4);
    };
    start();
    int quiet = Fs.calls();
    poll();
    int n = Fs.calls() - quiet + 2;  // a hook past the poll's last call runs after it
    for (int i = 0; i <= n; i++) {
      for (int j = i; j <= n; j++) {
        for (int k = j; k <= n; k++) {
          start();
          int done = 0;
          const std::vector<std::function<void()>> chain = {
              [&] { Fs.rename("logs/app.log.1", "logs/app.log.2"); },
              [&] { Fs.rename("logs/app.log", "logs/app.log.1"); },
              [&] { Fs.append("logs/app.log", "", 5); },
          };
          auto step = [&] {
            if (done < 3) chain[size_t(done++)]();
          };
          for (int at : {i, j, k}) Fs.before(at, step);
          Strings got = poll();
          while (done < 3) step();
          write("logs/app.log.2", "a4", 6);
          for (const std::string& e : poll()) got.push_back(e);
          write("logs/app.log", "c1", 7);
          for (const std::string& e : poll()) got.push_back(e);
          Strings all = got;
          std::erase_if(got, [](const std::string& e) { return e[0] != '#'; });
          EXPECT_EQ(got, (Strings{"#a3", "#a4", "#c1"}))
              << c.Pattern << (c.StatIds ? "" : ", identities asked apart") << ", steps before calls " << i
              << ", " << j << ", " << k << ": " << ::testing::PrintToString(all);
        }
      }
    }
  }
}

// The followed log rotated, a new log made and written, then, inside the
// next poll, a chain of renames takes the new log away too (".1" to ".2",
// the log to ".1") with nothing made under the name yet. Where the listing
// had the new log under the followed name before the read found the name
// empty, that log replaced the followed one in place: its lines are read
// where it went, as are the followed one's, each once.
TEST_F(Poll, ALogListedUnderTheFollowedNameAndRenamedAwayBeforeTheReadIsReadWhereItWent) {
  auto start = [&] {
    reset("logs/app.log");
    write("logs/app.log", "a1", 1);
    poll();
    Fs.rename("logs/app.log", "logs/app.log.1");
    write("logs/app.log.1", "a2", 2);
    write("logs/app.log", "b1", 3);
  };
  int n = callsOfAPoll(start) + 1;
  int listed = 0;  // positions where the listing had the new log
  for (int at = 0; at <= n; at++) {
    start();
    bool moved = false, seen = false;
    Fs.before(at, [&] {
      moved = true;
      seen = std::count(Fs.Asked.begin(), Fs.Asked.end(), "stat logs/app.log") > 0;
      Fs.rename("logs/app.log.1", "logs/app.log.2");
      Fs.rename("logs/app.log", "logs/app.log.1");
    });
    Strings got = poll();
    if (!moved) continue;  // past the poll's last call
    // A new log made and renamed away before any listing had it, under a
    // name the pattern does not match, is not known to the task.
    if (!seen) continue;
    listed++;
    write("logs/app.log", "c1", 4);
    for (const std::string& e : poll()) got.push_back(e);
    write("logs/app.log", "c2", 5);
    for (const std::string& e : poll()) got.push_back(e);
    EXPECT_EQ(linesOf(got), (Strings{"#a2", "#b1", "#c1", "#c2"}))
        << "renames before call " << at << ": " << ::testing::PrintToString(got);
  }
  EXPECT_GT(listed, 0);
}

// logrotate's "create" with a pattern that matches the rotated names
// (app.log*), at random: each rotation renames ".N" to ".N+1" down to ".1",
// the log to ".1", makes a new log; the daemon writes to the renamed log
// for a while (which makes it the newest match), then reopens and writes to
// the new one. Every step of that world is placed before a random call of
// a poll, or between two polls. Each line ("#<n>", written whole) is
// reported exactly once: none read twice, none lost. The seeds are fixed;
// seeds gives how many runs, for each of both ways of telling identities.
//
// Where a deleted file stays readable (POSIX) the same runs are made with a
// compressor too, which deletes ".2" right after each chain (logrotate's
// delaycompress): the lines of a rotated log that no poll had read before
// are read through the handle kept open.
void randomRenameChains(Poll& p, uint32_t seeds) {
  struct Way {
    bool StatIds;
    bool Compress;
  };
  for (Way way : {Way{true, false}, Way{false, false}, Way{true, true}}) {
    bool statIds = way.StatIds;
    int failed = 0;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
      std::mt19937 rnd(seed);
      auto below = [&](int n) { return int(rnd() % uint32_t(n)); };
      p.reset("logs/app.log*", statIds);
      p.Fs.DeletedStayReadable = way.Compress;
      int64_t mtime = 1;
      int written = 0;
      p.Fs.append("logs/app.log", "#s0\n", mtime++);
      p.poll();
      std::shared_ptr<fakefs::Node> writer = p.Fs.Names.at("logs/app.log");
      // The world as a list of steps, run in order.
      std::vector<std::function<void()>> world;
      auto line = [&] {
        world.push_back([&] {
          writer->Bytes += "#" + std::to_string(++written) + "\n";
          writer->ModTime = mtime++;
        });
      };
      int rotations = 2 + below(3);
      for (int r = 1; r <= rotations; r++) {
        for (int n = below(3); n > 0; n--) line();
        for (int k = r - 1; k >= 1; k--) {
          world.push_back([&p, k] {
            std::string from = "logs/app.log." + std::to_string(k);
            if (p.Fs.Names.count(from)) p.Fs.rename(from, "logs/app.log." + std::to_string(k + 1));
          });
        }
        world.push_back([&p] { p.Fs.rename("logs/app.log", "logs/app.log.1"); });
        world.push_back([&] { p.Fs.append("logs/app.log", "", mtime++); });
        if (way.Compress && r >= 2) world.push_back([&p] { p.Fs.remove("logs/app.log.2"); });
        for (int n = below(4); n > 0; n--) line();  // to the renamed log
        world.push_back([&] { writer = p.Fs.Names.at("logs/app.log"); });
        for (int n = 1 + below(2); n > 0; n--) line();
      }
      size_t done = 0;
      auto step = [&] {
        if (done < world.size()) world[done++]();
      };
      Strings got;
      while (done < world.size()) {
        size_t before = done;
        for (int n = below(4); n > 0; n--) p.Fs.before(below(40), step);
        for (const std::string& e : p.poll()) got.push_back(e);
        // Each poll interval has a step of the world at least: the daemon
        // writes to its renamed log without a pause longer than the quiet
        // time.
        if (done == before) step();
      }
      for (int i = 0; i < 3; i++)
        for (const std::string& e : p.poll()) got.push_back(e);
      Strings want;
      for (int n = 1; n <= written; n++) want.push_back("#" + std::to_string(n));
      Strings lines = Poll::linesOf(got);
      std::sort(want.begin(), want.end());
      if (lines != want) {
        if (++failed <= 3)
          ADD_FAILURE() << (statIds ? "" : "identities asked apart, ") << (way.Compress ? "compressed, " : "")
                        << "seed " << seed << ": " << ::testing::PrintToString(got);
      }
    }
    EXPECT_EQ(failed, 0) << "of " << seeds << " runs" << (statIds ? "" : ", identities asked apart")
                         << (way.Compress ? ", compressed" : "");
  }
}

TEST_F(Poll, RandomRenameChainsInterleavedWithThePollsReadEachLineOnce) { randomRenameChains(*this, 2000); }

// The same over many more seeds (make rotation-fuzz).
TEST_F(Poll, DISABLED_RandomRenameChainsManySeeds) { randomRenameChains(*this, 100000); }

// The access and error logs of one application: the line that makes the
// older error log the newest is read, from its size at the poll before,
// wherever in the poll that reported an access log line it is appended
// (before any of the poll's calls), whether its time is later than the
// access log's or the same (file times have the clock tick's granularity:
// then the first name stays the newest, and the line is read once the
// error log is the newest).
TEST_F(Poll, TheLineThatMakesAFileTheNewestIsReadWhereverInThePollItLands) {
  for (bool statIds : {true, false}) {
    for (bool sameTick : {false, true}) {
      auto start = [&] {
        reset("logs/*.log", statIds);
        write("logs/error.log", "e0", 1);
        write("logs/access.log", "a1", 2);
        EXPECT_EQ(poll(), (Strings{"notice logs/access.log"}));
        write("logs/access.log", "a2", 5);
      };
      start();
      int quiet = Fs.calls();
      poll();
      int n = Fs.calls() - quiet;
      for (int k = 0; k <= n; k++) {
        start();
        Fs.before(k, [&] { write("logs/error.log", "e1", sameTick ? 5 : 6); });
        Strings got = poll();
        for (const std::string& e : poll()) got.push_back(e);
        write("logs/error.log", "e2", 9);
        for (const std::string& e : poll()) got.push_back(e);
        Strings all = got;
        std::erase_if(got, [](const std::string& e) { return e[0] != '#'; });
        EXPECT_EQ(got, (Strings{"#a2", "#e1", "#e2"}))
            << (statIds ? "" : "identities asked apart, ")
            << (sameTick ? "the same time, " : "a later time, ") << "appended before call " << k << ": "
            << ::testing::PrintToString(all);
      }
    }
  }
}

// A name and a file are told apart by identity, on both systems: a file
// the previous poll saw under another name, moved into the followed file's
// place, is read on from its size then (what it held was there before);
// a match replaced by another file of the same size is a new file, read
// from its start, though its name and size are as they were.
TEST_F(Poll, ANameAndAFileAreToldApartByIdentity) {
  struct Case {
    const char* What;
    void (*Change)(Poll&);
    Strings Want;  // over this poll and the next
  } cases[] = {
      {"a match moved into the followed name, the followed file to a name the pattern does not match",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app.log.1");
         p.Fs.rename("logs/app-next.log", "logs/app.log");
         p.write("logs/app.log", "n1", 3);
       },
       {"#n1"}},
      {"a match moved into the followed name, the followed file to a match",
       [](Poll& p) {
         p.Fs.rename("logs/app.log", "logs/app-1.log");
         p.Fs.rename("logs/app-next.log", "logs/app.log");
         p.write("logs/app.log", "n1", 3);
         p.write("logs/app-1.log", "a2", 4);
       },
       {"mark logs/app.log", "notice logs/app-1.log", "#a2", "#n1"}},
      {"a match replaced by a new file of the same size, now the newest",
       [](Poll& p) { p.Fs.replace("logs/app-next.log", lines("y1"), 5); },
       {"mark logs/app.log", "notice logs/app-next.log", "#y1"}},
  };
  for (bool statIds : {true, false}) {
    for (const Case& c : cases) {
      reset("logs/app*.log", statIds);
      write("logs/app-next.log", "n0", 1);
      write("logs/app.log", "a1", 2);
      EXPECT_EQ(poll(), (Strings{"notice logs/app.log"})) << c.What;
      c.Change(*this);
      Strings got = poll();
      for (const std::string& e : poll()) got.push_back(e);
      EXPECT_EQ(got, c.Want) << c.What << (statIds ? "" : ", identities asked apart");
      EXPECT_EQ(pollAfterALine(), then) << c.What << (statIds ? "" : ", identities asked apart");
    }
  }
}

// Files a rotation made between two polls and read whole are kept with the
// files left, no more than leftKept of them, the newest: each is read on
// while its writer goes on.
TEST_F(Poll, FilesReadWholeAtARotationKeepTheFilesLeftBounded) {
  for (bool statIds : {true, false}) {
    reset("logs/app.log", statIds);
    write("logs/app.log", "a1", 1);
    EXPECT_EQ(poll(), (Strings{"notice logs/app.log"}));
    // Rotated eleven times between two polls: the followed file is now
    // app.log.11, the files made in between app.log.10 (the oldest) to
    // app.log.1.
    const int rotations = int(leftKept) + 3;
    Fs.rename("logs/app.log", "logs/app.log." + std::to_string(rotations));
    Strings want;
    for (int i = rotations - 1; i >= 1; i--) {
      write("logs/app.log." + std::to_string(i), "r" + std::to_string(i), 2 + rotations - i);
      want.push_back("#r" + std::to_string(i));
    }
    write("logs/app.log", "b1", 2 + rotations);
    want.push_back("#b1");
    EXPECT_EQ(poll(), want) << statIds;
    EXPECT_EQ(W->Kept.File.left().size(), leftKept) << statIds;
    // Each written again: the files kept are read on, the newest first made.
    for (int i = 1; i <= rotations; i++)
      write("logs/app.log." + std::to_string(i), "l" + std::to_string(i), 20);
    Strings got = poll();
    Strings kept;
    for (int i = int(leftKept) - 1; i >= 1; i--) kept.push_back("#l" + std::to_string(i));
    kept.push_back("#l" + std::to_string(rotations));
    EXPECT_EQ(got, kept) << statIds;
  }
}

// A followed file moved into another directory that the pattern matches,
// a new file made in its place: it is read on where it went, found among
// the matches by its identity.
TEST_F(Poll, AFileMovedIntoAnotherMatchedDirectoryIsReadThere) {
  for (bool statIds : {true, false}) {
    reset("logs/*/app.log", statIds);
    Fs.dir("logs/a");
    Fs.dir("logs/b");
    write("logs/a/app.log", "a1", 1);
    EXPECT_EQ(poll(), (Strings{"notice logs/a/app.log"}));
    Fs.rename("logs/a/app.log", "logs/b/app.log");
    write("logs/b/app.log", "a2", 2);
    write("logs/a/app.log", "b1", 3);
    EXPECT_EQ(poll(), (Strings{"#a2", "#b1"})) << statIds;
    EXPECT_EQ(pollAfterALine(), then) << statIds;
  }
}

// However many files a task takes up in turn, it keeps a bounded number
// of the identities and files it left, the newest ones.
TEST_F(Poll, TwentyFilesTakenUpInTurnKeepTheListsBounded) {
  for (int i = 0; i < 20; i++) {
    write("logs/app" + std::to_string(i) + ".log", "n" + std::to_string(i), i + 1);
    poll();
  }
  const Followed& f = W->Kept.File;
  ASSERT_EQ(f.retired().size(), retiredKept);
  EXPECT_LE(f.left().size(), leftKept);
  // The newest are kept: the file left last, app18.log, is among them.
  platform::FileId last{1, Fs.at("logs/app18.log").Id};
  EXPECT_EQ(f.retired().back(), last);
  EXPECT_EQ(pollAfterALine(), then);
}

// What a task keeps is a plain value: a poll that finds nothing new leaves
// it as it was, whatever rotation the poll before it followed.
TEST_F(Poll, APollThatFindsNothingNewKeepsTheMemoryAsItWas) {
  const std::vector<void (*)(Poll&)> rotations = {
      [](Poll&) {},
      [](Poll& p) {  // renamed away, a new file in its place
        p.Fs.rename("logs/app.log", "logs/app.log.1");
        p.write("logs/app.log", "b1", 5);
      },
      [](Poll& p) {  // copied and cut
        p.write("logs/app.log", "a2", 3);
        p.Fs.copyTruncate("logs/app.log", "logs/app-20261216.log", 4);
        p.write("logs/app.log", "b1", 5);
      },
      [](Poll& p) { p.write("logs/app2.log", "c1", 6); },  // a newer match
  };
  for (bool statIds : {true, false}) {
    for (auto rotate : rotations) {
      reset("logs/app*.log", statIds);
      write("logs/app.log", "a1", 1);
      poll();
      rotate(*this);
      poll();
      TaskMemory before = W->Kept;
      EXPECT_EQ(poll(), Strings{});
      EXPECT_TRUE(W->Kept == before) << statIds;
      // And the value tells a change: the next line moves the offset.
      EXPECT_EQ(pollAfterALine(), then);
      EXPECT_FALSE(W->Kept == before) << statIds;
    }
  }
}

// After a rename and a new file, the memory holds the new file at its end
// and the old one on the files left, at the end of what was read of it.
TEST_F(Poll, TheMemoryAfterANewFileInPlace) {
  reset("logs/app.log");
  write("logs/app.log", "a1", 1);
  poll();
  uint64_t oldId = Fs.at("logs/app.log").Id;
  Fs.rename("logs/app.log", "logs/app.log.1");
  write("logs/app.log.1", "a2", 2);
  write("logs/app.log", "b1 b2", 3);
  EXPECT_EQ(poll(), (Strings{"#a2", "#b1", "#b2"}));
  const Followed& f = W->Kept.File;
  EXPECT_EQ(f.path(), "logs/app.log");
  EXPECT_EQ(f.offset(), int64_t(lines("b1 b2").size()));
  EXPECT_EQ(f.id(), (platform::FileId{1, Fs.at("logs/app.log").Id}));
  ASSERT_EQ(f.left().size(), 1u);
  const LeftFile& l = f.left()[0];
  EXPECT_EQ(l.Id, (platform::FileId{1, oldId}));
  EXPECT_EQ(l.Path, "logs/app.log.1");
  EXPECT_EQ(l.Offset, int64_t(lines("a1 a2").size()));
  EXPECT_EQ(std::string(l.Fp.Bytes, l.Fp.Len), lines("a1 a2"));
}

// No more files are read on than leftKept: a further one drops the oldest.
// (The polls come quicker than the quiet time here.)
TEST_F(Poll, TheFilesLeftAreBounded) {
  write("logs/app0.log", "a1", 1);
  poll();
  for (int i = 1; i <= int(leftKept) + 1; i++) {
    write("logs/app" + std::to_string(i) + ".log", "n", i + 1);
    clockMs -= pollMs;
    poll();
  }
  clockMs -= pollMs;
  for (int i = 0; i <= int(leftKept); i++)
    write("logs/app" + std::to_string(i) + ".log", "l" + std::to_string(i), 1);
  Strings want;
  for (int i = 1; i <= int(leftKept); i++) want.push_back("#l" + std::to_string(i));
  EXPECT_EQ(poll(), want);
}

// The followed file's status query failing once (the file is still
// listed) neither makes the task leave it for an older match nor makes it
// look new afterwards.
TEST_F(Poll, TheFollowedFileIsKeptThroughAFailedQuery) {
  write("logs/app0.log", "z1", 1);
  write("logs/app1.log", "a1", 2);
  EXPECT_EQ(poll(), (Strings{"notice logs/app1.log"}));
  Fs.at("logs/app1.log").Stat = StatResult::Failed;
  write("logs/app1.log", "a2", 3);
  EXPECT_EQ(poll(), (Strings{"#a2"}));
  Fs.at("logs/app1.log").Stat = StatResult::Ok;
  write("logs/app1.log", "a3", 4);
  EXPECT_EQ(poll(), (Strings{"#a3"}));
  // Gone from the listing too: passed over, as a vanished file is.
  Fs.remove("logs/app1.log");
  EXPECT_EQ(poll(), (Strings{"mark logs/app1.log", "notice logs/app0.log"}));
  EXPECT_EQ(pollAfterALine(), then);
}

TEST_F(Poll, ANewFileThatCannotBeQueriedAtOnePollIsStillNewAtTheNext) {
  write("logs/app1.log", "a1", 1);
  poll();
  write("logs/app2.log", "b1", 2);
  Fs.at("logs/app2.log").Stat = StatResult::Failed;  // listed, but its status cannot be read
  EXPECT_EQ(poll(), Strings{});
  EXPECT_EQ(W->Kept.File.path(), "logs/app1.log");
  Fs.at("logs/app2.log").Stat = StatResult::Ok;
  EXPECT_EQ(poll(), (Strings{"mark logs/app1.log", "notice logs/app2.log", "#b1"}));
}

TEST_F(Poll, AMatchThatCannotBeQueriedIsPassedOverAndNoMatchKeepsTheFile) {
  write("logs/app1.log", "a1", 1);
  poll();
  write("logs/app2.log", "b1", 2);
  Fs.at("logs/app2.log").Stat = StatResult::Failed;
  EXPECT_EQ(poll(), Strings{});
  Fs.Names.clear();  // everything gone: the task keeps trying its file
  bool following = false;
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_TRUE(following);
  EXPECT_EQ(W->Kept.File.path(), "logs/app1.log");
}

TEST_F(Poll, TheAlertLogIsNeverFollowedUnderAnyName) {
  reset("*.log");
  write("app.log", "a1", 1);
  write("alerts.log", "x1", 5);
  EXPECT_EQ(poll(), (Strings{"notice app.log"}));
  // Reached by another name (a link): the same file, passed over too; the
  // newest of the others is taken.
  Fs.link("alerts.log", "records.log");
  write("alerts.log", "x2", 9);
  write("b.log", "b1", 3);
  EXPECT_EQ(poll(), (Strings{"mark app.log", "notice b.log", "#b1"}));
  // Replaced (rotated) between polls: its new identity is asked for afresh.
  Fs.replace("alerts.log", lines("x3"), 10);
  Fs.at("records.log").ModTime = 1;
  EXPECT_EQ(pollAfterALine(), then);
  // Where the alert log is the only match, there is nothing to follow.
  Tk.FilePattern = "alerts.log";
  restart();
  bool following = true;
  EXPECT_EQ(poll(&following), Strings{});
  EXPECT_FALSE(following);
}

TEST_F(Poll, AFileNamedLikeTheAlertLogElsewhereIsFollowed) {
  reset("logs/*.log");
  write("alerts.log", "x1", 5);
  write("logs/alerts.log", "a1", 1);
  EXPECT_EQ(poll(), (Strings{"notice logs/alerts.log"}));
  EXPECT_EQ(pollAfterALine(), then);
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
