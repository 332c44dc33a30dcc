/*
 * Resolves the bus directory from the environment on each call, judges an already opened directory
 * descriptor against its path, and checks device names. IsTrusted compares the descriptor with
 * what the path names at check time, so a path re-pointed after the open fails.
 */
#include "bus_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace jxbridge {

std::filesystem::path BusLocation::Directory() {
  if (const char* bus = std::getenv("JX740_BUS_DIR"); bus != nullptr && *bus != '\0') {
    return bus;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::filesystem::path(runtime) / "jx740-bus";
  }
  // The fallback is named after the real uid, while IsTrusted checks ownership against the
  // effective uid.
  return "/tmp/jx740-bus-" + std::to_string(::getuid());
}

bool BusLocation::IsTrusted(const std::filesystem::path& path, int dirFd) {
  struct stat opened {};
  if (::fstat(dirFd, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
    return false;
  }
  if (opened.st_uid != ::geteuid() || (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  // The name must still lead to the directory that was opened: directly, or through a link
  // whose owner could not have been tricked into pointing elsewhere.
  struct stat named {};
  // lstat comes first so that a link's own owner is checked before stat follows it.
  if (::lstat(path.c_str(), &named) != 0) {
    return false;
  }
  if (S_ISLNK(named.st_mode)) {
    if (named.st_uid != ::geteuid() && named.st_uid != 0) {
      return false;
    }
    if (::stat(path.c_str(), &named) != 0) {
      return false;
    }
  }
  // Matching device and inode ties the name to the opened directory rather than to whatever it
  // names now.
  return S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool BusLocation::IsValidName(std::string_view name) {
  // Example: "dev-1.a" passes, "a/b" fails at '/', and a 65-character name fails on length.
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace jxbridge
