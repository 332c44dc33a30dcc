// A private session bus for the whole test program (dbus-daemon), so that what the programs
// offer on it (the console's desk, the service) is found there and never on the user's own bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    FILE* daemon =
        popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {};
    char pid[32] = {};
    const bool read = fgets(address, sizeof address, daemon) != nullptr &&
                      fgets(pid, sizeof pid, daemon) != nullptr;
    pclose(daemon);
    ASSERT_TRUE(read) << "dbus-daemon did not start";
    std::string text = address;
    text.erase(text.find_last_not_of("\r\n") + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    m_pid = std::atoi(pid);
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
    }
  }

 private:
  pid_t m_pid = -1;
};

[[maybe_unused]] const auto* const kBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

}  // namespace
