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
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    return std::filesystem::path(runtime) / "jx740-bus";
  }
  return "/tmp/jx740-bus-" + std::to_string(::getuid());
}

bool BusLocation::IsTrusted(int dirFd) {
  struct stat info {};
  if (::fstat(dirFd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool BusLocation::IsValidName(std::string_view name) {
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
