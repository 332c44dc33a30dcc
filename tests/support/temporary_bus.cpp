#include "temporary_bus.h"

#include <stdlib.h>

#include <system_error>

namespace jxtest {

TemporaryBus::TemporaryBus() : m_bus(m_root.Path() / "bus") {
  ::setenv("JX740_BUS_DIR", m_bus.c_str(), 1);
}

TemporaryBus::~TemporaryBus() {
  ::unsetenv("JX740_BUS_DIR");
  // A test may have closed the bus to its owner (the ownership rule); open it again so
  // that it can be removed.
  std::error_code ignored;
  std::filesystem::permissions(m_bus, std::filesystem::perms::owner_all, ignored);
}

}  // namespace jxtest
