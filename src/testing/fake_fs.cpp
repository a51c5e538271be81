/*
 * Keeps a file system in memory: Names maps each path text to a shared Node, and a platform::File
 * is an index into Handles, whose entries share the same nodes. Queries, opens for reading, seeks
 * and reads first go through call(), which runs the hooks due and counts the call; close and the
 * writing operations do not, so they never trigger a hook. Failures come from fields of the node
 * or from Room. The helpers that tests use to change the world are not counted either, which lets
 * hooks use them.
 */
#include "testing/fake_fs.h"

#include <algorithm>

namespace fakefs {

namespace {

using platform::StatResult;

// The name of the directory a name is in, by its last separator of either
// system; "." for a bare name.
std::string_view parentOf(std::string_view p) {
  size_t sep = p.find_last_of("/\\");
  return sep == std::string_view::npos ? std::string_view(".") : p.substr(0, sep);
}

// The pointer is good only while a name or a handle keeps the node, so callers look up after
// call(), whose hooks may change Names.
Node* find(FakeFs& fs, std::string_view path) {
  auto it = fs.Names.find(path);
  return it == fs.Names.end() ? nullptr : it->second.get();
}

// Null for a number that is negative, out of range or closed. The pointer goes into the Handles
// vector, so it must not be kept across openNode, which may reallocate it.
FakeFs::Handle* handle(FakeFs& fs, platform::File f) {
  if (f.Handle < 0 || size_t(f.Handle) >= fs.Handles.size() || !fs.Handles[size_t(f.Handle)].N)
    return nullptr;
  return &fs.Handles[size_t(f.Handle)];
}

// Closed slots are not reused, so an old number cannot reach a file opened later.
platform::File openNode(FakeFs& fs, const std::shared_ptr<Node>& n) {
  fs.Handles.push_back({n, 0});
  return platform::File{intptr_t(fs.Handles.size() - 1)};
}

}  // namespace

StatResult FakeFs::stat(std::string_view path, platform::FileStatus& out) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("stat " + std::string(path));
  Node* n = find(fs, path);
  if (!n) return StatResult::NotFound;
  // A failure set on the node leaves out untouched; a missing name is NotFound whatever else is
  // set.
  if (n->Stat != StatResult::Ok) return n->Stat;
  out.IsDir = n->IsDir;
  out.Size = int64_t(n->Bytes.size());
  out.ModTime = n->ModTime;
  out.HasId = fs.StatGivesId;
  out.Id = platform::FileId{1, n->Id};
  return StatResult::Ok;
}

StatResult FakeFs::exists(std::string_view path) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("exists " + std::string(path));
  Node* n = find(fs, path);
  return n ? n->Exists : StatResult::NotFound;
}

bool FakeFs::list(std::string_view dir, platform::NameSink sink, void* sinkCtx) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("list " + std::string(dir));
  Node* d = find(fs, dir);
  if (!d || !d->IsDir) return false;
  // A copy, so the loop below reads neither the map nor the node while the sink runs.
  std::vector<std::string> names = d->Names;
  // For "logs", the name "logs/a" is listed as "a", while "logs/sub/b" is left out because its
  // parent is "logs/sub". Bare names belong to "." and have no prefix to cut.
  if (!d->Listed)
    for (const auto& [path, n] : fs.Names)
      if (path != dir && parentOf(path) == dir) names.push_back(path.substr(dir == "." ? 0 : dir.size() + 1));
  int left = d->ListBreaks;
  for (const std::string& name : names) {
    if (left == 0) return false;  // the listing breaks off before this name
    if (left > 0) left--;
    sink(sinkCtx, name);
  }
  // With ListBreaks at 2, two names are given and the result is false even if there were just two.
  // At -1 the count never moves and the listing succeeds.
  return left != 0;
}

StatResult FakeFs::identity(std::string_view path, platform::FileId& id) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("identity " + std::string(path));
  Node* n = find(fs, path);
  if (!n) return StatResult::NotFound;
  id = platform::FileId{1, n->Id};
  return StatResult::Ok;
}

platform::File FakeFs::open(std::string_view path) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("open " + std::string(path));
  auto it = fs.Names.find(path);
  if (it == fs.Names.end() || it->second->IsDir || it->second->Unreadable) return platform::File{};
  return openNode(fs, it->second);
}

// Counts as two calls: a hook set with before(1, ...) just ahead of this runs between the search
// and the open. When several names in dir match, the first in byte order is taken.
platform::File FakeFs::openById(std::string_view dir, const platform::FileId& id, std::string* found) {
  call();
  FakeFs& fs = *this;
  fs.Asked.push_back("find in " + std::string(dir));
  std::string path;
  for (const auto& [p, n] : fs.Names)
    if (path.empty() && !n->IsDir && !n->Unreadable && id == platform::FileId{1, n->Id} && parentOf(p) == dir)
      path = p;
  if (found) found->clear();
  if (path.empty()) return platform::File{};
  // The listing had it; it is opened by that name, which may name another
  // file by then.
  call();
  // Set before the open is tried, so the caller learns the name even when the open then fails.
  if (found) *found = path.substr(path.find_last_of("/\\") + 1);
  auto it = fs.Names.find(path);
  // The identity is compared again because a hook may have put another file under this name.
  if (it == fs.Names.end() || it->second->Unreadable || id != platform::FileId{1, it->second->Id})
    return platform::File{};
  return openNode(fs, it->second);
}

bool FakeFs::sizeAndId(platform::File f, int64_t& size, platform::FileId& id) {
  call();
  Handle* h = handle(*this, f);
  if (!h || h->N->SizeFails) return false;
  size = int64_t(h->N->Bytes.size());
  id = platform::FileId{1, h->N->Id};
  return true;
}

bool FakeFs::seek(platform::File f, int64_t offset) {
  call();
  Handle* h = handle(*this, f);
  if (!h || h->N->SeekFails || offset < 0) return false;
  h->Pos = offset;
  return true;
}

int64_t FakeFs::read(platform::File f, char* buf, size_t len) {
  call();
  Handle* h = handle(*this, f);
  if (!h || h->N->ReadsLeft == 0) return -1;
  // A read at the end of the content uses up one of these too.
  if (h->N->ReadsLeft > 0) h->N->ReadsLeft--;
  const std::string& b = h->N->Bytes;
  // The content may have been cut below Pos, or a seek may have gone past it; returning here keeps
  // the subtraction below from wrapping.
  if (h->Pos >= int64_t(b.size())) return 0;
  size_t n = std::min(len, b.size() - size_t(h->Pos));
  if (h->N->ReadMax > 0) n = std::min(n, h->N->ReadMax);
  std::copy_n(b.data() + h->Pos, n, buf);
  h->Pos += int64_t(n);
  return int64_t(n);
}

void FakeFs::close(platform::File& f) {
  // Dropping the node marks the slot closed and lets a file with no names left go away.
  if (Handle* h = handle(*this, f)) h->N.reset();
  f = platform::File{};
}

Status FakeFs::openWrite(std::string_view path, platform::OpenMode mode, platform::File& out) {
  out = platform::File{};
  auto it = Names.find(path);
  if (it != Names.end() && it->second->IsDir) return failedStatus("Is a directory");
  if (it != Names.end() && it->second->Unwritable) return failedStatus("Permission denied");
  if (it == Names.end()) {
    file({std::string(path)});
    it = Names.find(path);
  }
  // Cleared in place: the identity stays, and handles already open see the file shrink.
  if (mode == platform::OpenMode::Truncate) it->second->Bytes.clear();
  out = openNode(*this, it->second);
  return okStatus();
}

Status FakeFs::write(platform::File f, const std::string_view* parts, size_t count) {
  Handle* h = handle(*this, f);
  if (!h) return failedStatus("Bad file descriptor");
  Node& n = *h->N;
  if (n.WritesLeft == 0) return failedStatus("Input/output error");
  if (n.WritesLeft > 0) n.WritesLeft--;
  // Every handle this fake opens for writing appends, as the program's do.
  for (size_t i = 0; i < count; i++) {
    std::string_view p = parts[i];
    // With Room at 5 and parts of 3 and 4 bytes, the first fits, two bytes of the second go in,
    // and the write fails with those five bytes kept.
    size_t fits = Room < 0 ? p.size() : std::min(p.size(), size_t(Room));
    n.Bytes.append(p.substr(0, fits));
    if (Room >= 0) Room -= int64_t(fits);
    if (fits < p.size()) return failedStatus("No space left on device");
  }
  return okStatus();
}

Status FakeFs::sync(platform::File f) {
  Handle* h = handle(*this, f);
  if (!h || h->N->SyncFails) return failedStatus("Input/output error");
  return okStatus();
}

Status FakeFs::move(std::string_view from, std::string_view to) {
  auto it = Names.find(from);
  if (it == Names.end()) return failedStatus("No such file or directory");
  auto over = Names.find(to);
  if (it->second->Held || (over != Names.end() && over->second->Held))
    return failedStatus("The process cannot access the file because it is being used by another process");
  // Held here because erasing the entry may drop the last other reference. A node replaced at the
  // new name lives on through its open handles.
  std::shared_ptr<Node> n = it->second;
  Names.erase(it);
  Names[std::string(to)] = std::move(n);
  return okStatus();
}

bool FakeFs::unlink(std::string_view path) {
  auto it = Names.find(path);
  if (it == Names.end() || it->second->Held) return false;
  // Only this name goes; other links and open handles keep the node.
  Names.erase(it);
  return true;
}

std::string FakeFs::bytes(const std::string& path) const {
  auto it = Names.find(path);
  return it == Names.end() ? std::string() : it->second->Bytes;
}

Node& FakeFs::dir(std::initializer_list<std::string> aliases, std::vector<std::string> names, int64_t mtime) {
  Node& n = file(aliases, mtime);
  n.IsDir = true;
  // The given names are listed as they are, whether or not nodes exist for them.
  n.Listed = true;
  n.Names = std::move(names);
  return n;
}

Node& FakeFs::dir(const std::string& path) {
  Node& n = file({path});
  n.IsDir = true;
  return n;
}

Node& FakeFs::file(std::initializer_list<std::string> aliases, int64_t mtime) {
  auto n = std::make_shared<Node>();
  n->ModTime = mtime;
  // Ids only grow, so a new file never gets the identity of a deleted one. An alias already in use
  // is pointed at the new node.
  n->Id = NextId++;
  for (const std::string& a : aliases) Names[a] = n;
  return *n;
}

Node& FakeFs::append(const std::string& path, std::string_view data, int64_t mtime) {
  auto it = Names.find(path);
  Node& n = it == Names.end() ? file({path}) : *it->second;
  n.Bytes.append(data);
  n.ModTime = mtime;
  return n;
}

Node& FakeFs::replace(const std::string& path, std::string_view data, int64_t mtime) {
  // Removing the name first makes append create a new node with a new identity; an open handle
  // keeps the old content.
  remove(path);
  return append(path, data, mtime);
}

void FakeFs::rename(const std::string& from, const std::string& to) {
  // Throws when from is missing. Unlike move, this ignores Held.
  std::shared_ptr<Node> n = Names.at(from);
  Names.erase(from);
  Names[to] = std::move(n);
}

void FakeFs::link(const std::string& path, const std::string& alias) { Names[alias] = Names.at(path); }

void FakeFs::copyTruncate(const std::string& from, const std::string& to, int64_t mtime) {
  Node& f = at(from);
  // The copy must come before the clear. The emptied file keeps its identity and its old time.
  replace(to, f.Bytes, mtime);
  f.Bytes.clear();
}

void FakeFs::before(int at, std::function<void()> what) { Hooks.emplace(Calls + at, std::move(what)); }

// A hook is erased only after it returns and Calls moves last, so a hook must not make a counted
// call itself: that would start the same hook again. One added with before(0, ...) inside a hook
// still runs in this call.
void FakeFs::call() {
  // Each runs once, in the order given; it may change the names this call
  // is about to look at.
  for (auto h = Hooks.find(Calls); h != Hooks.end() && h->first == Calls; h = Hooks.erase(h)) h->second();
  Calls++;
}

size_t FakeFs::openHandles() const {
  return size_t(std::count_if(Handles.begin(), Handles.end(), [](const Handle& h) { return bool(h.N); }));
}

}  // namespace fakefs
