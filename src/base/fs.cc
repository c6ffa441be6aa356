#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/random.h"
#include "base/status.h"

namespace jot::base {

absl::StatusOr<std::string> CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  // ERANGE means the buffer is too small, so that one failure doubles it and retries.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      return Error("getwd: " + ErrnoReason(errno));
    }
    buf.resize(buf.size() * 2);
  }
  // Cuts at the terminating NUL; without this the result would carry the zero padding of the
  // buffer.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With a trailing "/", start equals size() once more and yields an empty part, which is skipped;
  // start then passes size() and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot cancel another: "a/../../b" pushes "a", pops it, keeps the second ".."
      // and gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view base, std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  return CleanPath(absl::StrFormat("%s/%s", base, path));
}

absl::StatusOr<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  JOT_ASSIGN_OR_RETURN(std::string cwd, CurrentDirectory());
  return JoinPath(cwd, path);
}

absl::Status MakeDirs(std::string_view path, mode_t mode) {
  const std::string clean = CleanPath(path);
  struct stat st;
  // stat follows links, so a link to a directory counts as an existing directory.
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return absl::OkStatus();
    return ErrnoError("mkdir", clean, ENOTDIR);
  }
  const size_t slash = clean.rfind('/');
  // The recursion ends at a name directly under "/" or a relative name without a separator, as
  // neither has a parent to create.
  if (slash != std::string::npos && slash > 0) {
    JOT_RETURN_IF_ERROR(MakeDirs(clean.substr(0, slash), mode));
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    // Saved first because lstat may overwrite errno, and the message must say why mkdir failed.
    const int err = errno;
    // Another process may have made it meanwhile.
    if (::lstat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return absl::OkStatus();
    return ErrnoError("mkdir", clean, err);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> RealPath(std::string_view path) {
  // Walks the components, replacing each symbolic link by its target, the
  // way the kernel would, but keeping the name of the component that failed.
  // No lexical cleaning first: ".." after a link climbs from the link's
  // target, as the kernel would, and a missing component fails even when a
  // ".." follows it.
  std::string pending(path);
  std::string resolved = "/";
  int links = 0;
  size_t pos = 0;
  while (pos < pending.size()) {
    while (pos < pending.size() && pending[pos] == '/') ++pos;
    if (pos >= pending.size()) break;
    size_t end = pending.find('/', pos);
    if (end == std::string::npos) end = pending.size();
    const std::string part = pending.substr(pos, end - pos);
    pos = end;
    if (part == ".") continue;
    if (part == "..") {
      const size_t slash = resolved.rfind('/');
      // Both "/" and "/a" have their last slash at 0, so ".." at the root stays there.
      resolved = slash == 0 ? "/" : resolved.substr(0, slash);
      continue;
    }
    const std::string next = resolved == "/" ? "/" + part : resolved + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) return ErrnoError("lstat", next, errno);
    if (!S_ISLNK(st.st_mode)) {
      resolved = next;
      continue;
    }
    // Counted over the whole walk, so a cycle ends at the 256th link.
    if (++links > 255) return Error(absl::StrFormat("%s: too many links", path));
    // Some file systems report size 0 for a link, hence the PATH_MAX fallback.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return ErrnoError("readlink", next, errno);
    target.resize(static_cast<size_t>(n));
    // Either empty or starting with "/", so it can follow the target directly.
    const std::string rest = pending.substr(pos);
    if (!target.empty() && target[0] == '/') {
      resolved = "/";
      pending = target + rest;
    } else {
      // A relative target continues from the link's own directory, since `resolved` was not
      // advanced to the link.
      pending = target + rest;
    }
    pos = 0;
  }
  return resolved;
}

absl::StatusOr<FileType> StatFile(std::string_view path) {
  struct stat st;
  const std::string p(path);
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileType::kMissing;
    return ErrnoError("stat", p, errno);
  }
  if (S_ISDIR(st.st_mode)) return FileType::kDirectory;
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  return FileType::kOther;
}

absl::StatusOr<Destination> ClassifyDestination(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return Destination::kMissing;
    return ErrnoError("lstat", p, errno);
  }
  if (S_ISREG(st.st_mode)) return Destination::kRegular;
  if (!S_ISLNK(st.st_mode)) return Destination::kOther;
  if (::stat(p.c_str(), &st) != 0) {
    // Dangling: a file renamed over the link would replace the link, and
    // one created through it would appear wherever it points.
    if (errno == ENOENT) return Destination::kOther;
    return ErrnoError("stat", p, errno);
  }
  return S_ISREG(st.st_mode) ? Destination::kLinkToRegular : Destination::kOther;
}

absl::Status SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("sync", path, errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return ErrnoError("sync", path, err);
  return absl::OkStatus();
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The file a kReplaceRegularFile placement renames over: `path` itself, or
// the regular file a symbolic link at `path` leads to, so that the link
// stays (a link may not be the user's to replace: /dev/stdout is one).
absl::StatusOr<std::string> FileToReplace(const std::string& path, std::string_view refusal) {
  absl::StatusOr<Destination> kind = ClassifyDestination(path);
  if (!kind.ok()) return path;
  switch (*kind) {
    case Destination::kMissing:
    case Destination::kRegular:
      return path;
    case Destination::kLinkToRegular: {
      JOT_ASSIGN_OR_RETURN(const std::string absolute, AbsolutePath(path));
      return RealPath(absolute);
    }
    case Destination::kOther:
      break;
  }
  return Error(refusal);
}

bool NothingAt(const std::string& path) {
  absl::StatusOr<Destination> kind = ClassifyDestination(path);
  return kind.ok() && *kind == Destination::kMissing;
}

// A name in `dir` that nothing has, for `write` to create.
absl::StatusOr<std::string> FreshName(const std::string& dir, std::string_view prefix) {
  std::string name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    JOT_RETURN_IF_ERROR(SecureRandomBytes(random, sizeof random));
    name = dir + "/" + std::string(prefix);
    for (unsigned char b : random) name += absl::StrFormat("%02x", b);
    name += ".tmp";
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) break;
  }
  return name;
}

// Puts the written file `temp` at `target` as `placement` says; errors name
// `path`, the name the caller was given.
absl::Status Place(const std::string& temp, const std::string& target, const std::string& path,
                   Placement placement, std::string_view refusal) {
  if (placement == Placement::kReplaceRegularFile) {
    // Writing took time; what is at the destination now is what the rename
    // replaces.
    JOT_ASSIGN_OR_RETURN(const Destination now, ClassifyDestination(target));
    if (now != Destination::kMissing && now != Destination::kRegular) return Error(refusal);
    if (::rename(temp.c_str(), target.c_str()) != 0) return ErrnoError("rename", path, errno);
    return absl::OkStatus();
  }
  // A link fails when anything appeared at the destination meanwhile.
  if (::link(temp.c_str(), target.c_str()) == 0) return absl::OkStatus();
  const int err = errno;
  if (err == EEXIST) return Error(refusal);
  if (err != EPERM && err != ENOTSUP && err != EXDEV) return ErrnoError("link", path, err);
  // A file system without hard links: rename, after one more look.
  if (!NothingAt(target)) return Error(refusal);
  if (::rename(temp.c_str(), target.c_str()) != 0) return ErrnoError("rename", path, errno);
  return absl::OkStatus();
}

}  // namespace

absl::Status PlaceFile(const std::string& path, Placement placement, std::string_view temp_prefix,
                       std::string_view refusal,
                       const std::function<absl::Status(const std::string& temp)>& write) {
  std::string target = path;
  if (placement == Placement::kReplaceRegularFile) {
    JOT_ASSIGN_OR_RETURN(target, FileToReplace(path, refusal));
  } else if (!NothingAt(path)) {
    return Error(refusal);
  }
  const std::string dir = DirectoryOf(target);
  JOT_ASSIGN_OR_RETURN(const std::string temp, FreshName(dir, temp_prefix));

  absl::Status status = write(temp);
  // The data reaches the disk before the name does: after a crash the
  // destination is the old file or the whole new one.
  if (status.ok()) status = SyncFile(temp);
  if (status.ok()) status = Place(temp, target, path, placement, refusal);
  // After a link both names hold the file; after a rename the name is gone
  // and this finds nothing. A writer that keeps a rollback journal beside
  // its file may leave one.
  ::unlink(temp.c_str());
  ::unlink((temp + "-journal").c_str());
  if (status.ok()) {
    SyncDirectory(dir);
    return status;
  }
  // The writer names the file it was given; the caller asked for `path`.
  return absl::Status(status.code(),
                      absl::StrReplaceAll(std::string(Message(status)), {{temp, path}}));
}

}  // namespace jot::base
