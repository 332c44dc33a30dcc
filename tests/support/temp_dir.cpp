/*
 * Makes a uniquely named directory with mkdtemp under $TMPDIR, or /tmp when that is unset or
 * empty, and removes its whole tree at destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace jxtest {

TempDir::TempDir(std::string_view prefix) {
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        std::string(prefix) + ".XXXXXX";
  // mkdtemp replaces the six X's in place, which is why pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory " + pattern);
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace jxtest
