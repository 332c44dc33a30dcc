/*
 * Turns desk settings into the configuration file's XML, with fader and band positions converted
 * to decibels through the tables. Saving follows symbolic links to the real target and writes a
 * hidden temporary beside it. The temporary gets the old mode and owner, is synced, and is renamed
 * over the target. When no temporary can be made, or the owner cannot be kept, it writes the
 * target in place instead.
 */
#include "configuration_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace korvane {

namespace {

int LevelDb(int position) {
  // An out-of-range position takes the nearest end: 30 reads position 22 and -1 reads position 0.
  return kLevelTable[static_cast<size_t>(std::clamp(position, 0, kLevelPositions - 1))];
}

int ToneDb(int position) {
  return kToneTable[static_cast<size_t>(std::clamp(position, 0, kTonePositions - 1))];
}

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

void AppendStrips(std::string& text, const char* kind,
                  const std::array<StripSettings, kStrips>& strips) {
  char line[128];
  for (int strip = 0; strip < kStrips; ++strip) {
    const StripSettings& settings = strips[static_cast<size_t>(strip)];
    // Indexes are written from one (strip 0 is index="1"), and levels are in dB.
    std::snprintf(line, sizeof line, "\t<%s index=\"%u\" level=\"%i\" mute=\"%s\" />\n", kind,
                  static_cast<unsigned>(strip + 1), LevelDb(settings.position),
                  YesNo(settings.muted));
    text += line;
  }
}

// The file a path names once its symbolic links are followed (a link to a file that does not
// exist yet gives the path that the save creates).
std::string FollowLinks(std::string path) {
  // At most 40 links are followed; a loop of links ends at the path reached after the last hop.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return path;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlink(path.c_str(), target.data(), PATH_MAX);
    // An unreadable link gives back the link's own path.
    if (length <= 0) {
      return path;
    }
    std::string next(target.data(), static_cast<size_t>(length));
    // A relative target is resolved against the link's folder: "/a/b/link" pointing to "c" gives
    // "/a/b/c".
    if (next.front() != '/') {
      const size_t slash = path.rfind('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    path = next;
  }
  return path;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero bytes written counts as failure, so the loop cannot spin forever.
    if (written <= 0) {
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

bool WriteInPlace(const std::string& target, const std::string& bytes) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return false;
  }
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  // The descriptor is closed even after a failed write; the result is true only when writing,
  // syncing and closing all succeeded.
  return close(fd) == 0 && written;
}

// Syncing the folder after the rename makes the new directory entry durable; failures here are
// ignored.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

std::string ConfigurationText(const DeskSettings& desk) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<jxConfig>\n\n";
  AppendStrips(text, "input", desk.inputs);
  text += "\n";
  AppendStrips(text, "output", desk.outputs);
  text += "\n\t<eq bypass=\"";
  text += YesNo(desk.bypass);
  text += "\">\n";
  char line[96];
  for (int band = 0; band < kBands; ++band) {
    std::snprintf(line, sizeof line, "\t\t<eqBand value=\"%s\" level=\"%i\" />\n",
                  kBandLabels[static_cast<size_t>(band)],
                  ToneDb(desk.bands[static_cast<size_t>(band)]));
    text += line;
  }
  text += "\t</eq>\n\n\t</jxConfig>\n";
  return text;
}

bool SaveFileSafely(const std::string& path, const std::string& bytes) {
  if (path.empty()) {
    return false;
  }
  // The save replaces the file a link points to and leaves the link itself in place.
  const std::string target = FollowLinks(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      return false;
    }
    // An existing target must be a regular file this process can open for writing; otherwise
    // nothing is saved.
    const int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) {
      return false;
    }
    close(probe);
  }

  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // "/home/u/desk.jxcx" gives folder "/home/u/" and temporary "/home/u/.desk.jxcx.XXXXXX"; a bare
  // "desk.jxcx" gives folder "." and ".desk.jxcx.XXXXXX" in the current directory.
  std::string temporary =
      (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
  // mkstemp fills in the Xs in place; if no temporary can be created there, the target is written
  // in place.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return WriteInPlace(target, bytes);
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  mode_t mode = 0;
  if (exists) {
    // An existing file keeps all its permission bits, setuid and sticky included.
    mode = old.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is restored at once; a mask of 022 gives 0644,
    // as a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool keptOwner = true;
  // The temporary already has this process's ids, so ownership changes only when the old file's
  // differ.
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    keptOwner = fchown(fd, old.st_uid, old.st_gid) == 0;
  }
  if (!keptOwner) {
    // Only an in-place write keeps an owner this process cannot give.
    close(fd);
    unlink(temporary.c_str());
    return WriteInPlace(target, bytes);
  }
  // fchmod is needed because mkstemp creates the file readable and writable by its owner only.
  const bool written = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  // On any failure the temporary is removed and the target stays untouched; rename swaps in the
  // new file whole.
  if (!written || !closed || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

}  // namespace korvane
