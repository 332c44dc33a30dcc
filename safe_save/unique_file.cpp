/*
 * Makes new files under random names: CreateUniqueFile cuts the stem with CutName, appends six
 * characters from RandomLetters and creates the file with O_EXCL, retrying up to 100 times on a
 * name clash. RandomLetters takes its bytes from the kernel, or from a clock-seeded sequence when
 * getrandom does not return all six.
 */
#include "unique_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace jxsave {

namespace {

constexpr size_t kRandomLength = 6;
constexpr int kAttempts = 100;

std::string RandomLetters() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kRandomLength] = {};
  // With GRND_NONBLOCK the call returns early rather than waiting; only a full six-byte read is
  // used.
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Without the kernel's entropy the clock still makes a clash unlikely; O_EXCL makes it
    // harmless.
    auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // Each byte takes the low 8 bits of ticks, which a multiply-add then steps to the next value.
    for (unsigned char& byte : raw) {
      byte = static_cast<unsigned char>(ticks);
      ticks = ticks * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string letters;
  for (const unsigned char byte : raw) {
    // sizeof counts the closing NUL, so each byte picks one of the 62 characters by remainder.
    letters += kAlphabet[byte % (sizeof kAlphabet - 1)];
  }
  return letters;
}

}  // namespace

std::string_view CutName(std::string_view name, size_t limit) {
  if (name.size() <= limit) {
    return name;
  }
  size_t end = limit;
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  return name.substr(0, end);
}

UniqueFd CreateUniqueFile(int folder, std::string_view stem, mode_t mode, std::string* name) {
  // The stem is held to NAME_MAX less six bytes so that the random part always fits.
  const std::string fitted(CutName(stem, NAME_MAX - kRandomLength));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = fitted + RandomLetters();
    const int fd = ::openat(folder, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) {
      *name = std::move(candidate);
      return UniqueFd(fd);
    }
    // Any error other than a clash, such as missing rights or a full disk, ends at once with errno
    // left by openat.
    if (errno != EEXIST) {
      return {};
    }
  }
  // Reached only after 100 clashes in a row.
  errno = EEXIST;
  return {};
}

}  // namespace jxsave
