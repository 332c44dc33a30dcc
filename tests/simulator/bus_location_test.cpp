// Where jx740-sim puts the bus, and which bus directories it accepts: the same rules as the
// bridge library's, with a message that says what is wrong.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bus_server.h"
#include "control_server.h"
#include "temp_dir.h"

namespace jxsim {
namespace {

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
 public:
  // The old value is saved before the variable is changed, so the destructor can put it back or
  // unset it. Only the name pointer is kept, so it must outlive the object; the tests pass string
  // literals.
  ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  // Copying is deleted so that exactly one object restores each variable.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(BusLocation, EmptyOrRelativeValuesCountAsUnset) {
  // Expected precedence: JX740_BUS_DIR if it is absolute, otherwise XDG_RUNTIME_DIR + "/jx740-bus"
  // if that is absolute, otherwise /tmp/jx740-bus-<uid>. For example, "" and "/run/user/7" give
  // "/run/user/7/jx740-bus".
  const std::string fallback = "/tmp/jx740-bus-" + std::to_string(::getuid());
  struct Case {
    std::optional<std::string> bus;
    std::optional<std::string> runtime;
    std::string expected;
  } cases[] = {
      {"/srv/bus", "/run/user/7", "/srv/bus"},
      {"", "/run/user/7", "/run/user/7/jx740-bus"},
      {std::nullopt, "/run/user/7", "/run/user/7/jx740-bus"},
      {std::nullopt, "", fallback},
      {std::nullopt, "run/user", fallback},
      {"", "./run", fallback},
      {std::nullopt, std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    // Both variables are set for each case, and they are restored in reverse order when the
    // iteration ends.
    ScopedVariable bus("JX740_BUS_DIR", c.bus);
    ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(DefaultBusDirectory(), c.expected)
        << c.bus.value_or("(unset)") << " " << c.runtime.value_or("(unset)");
  }
}

TEST(BusLocation, SymbolicLinksAreFollowedWhenTheyAreTheUsersOwn) {
  jxtest::TempDir root("jxsim-location");
  const auto bus = root.Path() / "bus";
  ASSERT_EQ(::mkdir(bus.c_str(), 0700), 0);
  const auto open = root.Path() / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, so chmod is needed to make the directory really writable
  // by others.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::ofstream(root.Path() / "file") << "x";
  std::filesystem::create_directory_symlink(bus, root.Path() / "to-bus");
  std::filesystem::create_directory_symlink(open, root.Path() / "to-open");
  std::filesystem::create_symlink(root.Path() / "file", root.Path() / "to-file");
  std::filesystem::create_symlink(root.Path() / "gone", root.Path() / "to-nothing");

  struct Case {
    const char* name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"bus", nullptr},
      {"to-bus", nullptr},
      {"file", "is not a directory"},
      {"missing", "No such file or directory"},
      {"to-file", "is a symbolic link to something that is not a directory"},
      {"to-nothing", "is a symbolic link to nothing usable"},
      {"open", "must be owned by you and not writable by others"},
      {"to-open", "(reached through a symbolic link) must be owned by you"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each expected error is matched as a substring of the message, so the rest of the wording is
    // free to vary.
    const bool accepted = ControlServer::IsPrivateDirectory(root.Path() / c.name, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(accepted) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(accepted) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }

  // Changing a link's owner to uid 65534 needs root, so this check runs only when the test runs as
  // root.
  if (::geteuid() == 0) {
    // Only root can hand a link over to another user.
    ASSERT_EQ(::lchown((root.Path() / "to-bus").c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(ControlServer::IsPrivateDirectory(root.Path() / "to-bus", &error));
    EXPECT_NE(error.find("is a symbolic link that belongs to another user"), std::string::npos)
        << error;
  }
}

}  // namespace
}  // namespace jxsim
