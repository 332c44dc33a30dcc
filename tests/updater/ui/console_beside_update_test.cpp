// The console running beside an update, as on a service bench: Korvane, its own program on the
// same bus, connected to another amplifier and scanning at every arrival and removal, while the
// window or the command-line engine updates an amplifier. And an amplifier that another program
// holds open: the window says so.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "amplifier_update.h"
#include "device_holder.h"
#include "firmware_image.h"
#include "wait_until.h"
#include "window_fixture.h"

extern char** environ;

namespace jx {
namespace {

using test::kBuiltInVersion;
using test::UpdaterWindowTest;

// Korvane started as a program of its own, with a private settings store; ended with the test.
class ConsoleProgram {
 public:
  explicit ConsoleProgram(const std::filesystem::path& configHome) {
    std::filesystem::create_directories(configHome);
    std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + configHome.string(),
                                            "QT_QPA_PLATFORM=offscreen"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("QT_QPA_PLATFORM=")) {
        environment.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char program[] = JX_KORVANE_PROGRAM;
    char* arguments[] = {program, nullptr};
    EXPECT_EQ(::posix_spawn(&m_pid, program, nullptr, nullptr, arguments, envp.data()), 0);
  }
  ~ConsoleProgram() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

 private:
  pid_t m_pid = -1;
};

// An update with the amplifier's own times, console scans and retries takes several seconds;
// a busy machine stretches them.
constexpr std::chrono::seconds kUpdateDeadline{60};

class ConsoleBesideUpdateTest : public UpdaterWindowTest {
 protected:
  ConsoleBesideUpdateTest() {
    m_timings = jxsim::AmplifierTimings{};  // the amplifier's own erase, write and return times
  }

  // Plugs in amp0, which the console takes (the first by name), and amp1 to update; starts the
  // console and waits until it is connected to amp0 (it asked amp0 for all its settings).
  void StartConsoleBesideTwoAmplifiers() {
    Plug("amp0", kBuiltInVersion);
    Plug("amp1");
    for (const char* name : {"amp0", "amp1"}) {
      ASSERT_TRUE(m_simulator->WaitForMode(name, jxsim::AmplifierMode::Application,
                                           std::chrono::seconds{10}));
    }
    m_console = std::make_unique<ConsoleProgram>(m_state.Path() / "console-config");
    ASSERT_TRUE(jxtest::WaitUntil([&] { return Count("amp0", "\"$LPS:0"); }, kUpdateDeadline))
        << "the console did not connect to amp0";
  }

  // Transfers `name` received that begin with `start`.
  long Count(const std::string& name, const std::string& start) {
    const std::vector<std::string> lines = Received(name);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  }
  // The console's identity probes; its scans probe the amplifier it is connected to each time.
  long ConsoleProbesOfAmp0() { return Count("amp0", "\"$QDI:1"); }

  bool Pump(const std::function<bool()>& condition) {
    return jxtest::WaitUntil(
        [&] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          return condition();
        },
        kUpdateDeadline);
  }

  std::unique_ptr<ConsoleProgram> m_console;
};

TEST_F(ConsoleBesideUpdateTest, TheWindowUpdatesInOnePass) {
  StartConsoleBesideTwoAmplifiers();
  Open();
  ASSERT_TRUE(Pump([&] { return Shown(ids::kStatus) == "Not Updated"; }));
  ASSERT_EQ(m_device.LinkName(), "amp1");  // amp0 is the console's
  const long probes = ConsoleProbesOfAmp0();

  m_window->UpdateButton()->click();
  ASSERT_TRUE(Pump([&] { return Shown(ids::kStatus) == "Updated"; }));

  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_TRUE(m_messages.empty());
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 1u) << "more than one attempt";
  EXPECT_NE(history[0].find("\"result\":\"updated\""), std::string::npos) << history[0];
  // The console scanned meanwhile, and never probed amp1 in its bootloader ("$QDI" as the
  // bootloader's requests are logged, in hex).
  EXPECT_GT(ConsoleProbesOfAmp0(), probes) << "the console did not scan during the update";
  EXPECT_EQ(Count("amp1", "24 51 44 49"), 0);
}

TEST_F(ConsoleBesideUpdateTest, TheEngineUpdatesInOnePass) {
  StartConsoleBesideTwoAmplifiers();
  FirmwareImage image;
  ASSERT_TRUE(ReadFirmwareImage(BuiltInFirmware(), image));
  std::mutex listingLock;
  std::vector<std::string> attempts;
  std::vector<std::string> failures;
  update::UpdateContext context;
  context.api = m_api;
  context.listingLock = &listingLock;
  context.image = &image;
  context.attempt = [&](const update::AttemptRecord& record) {
    attempts.push_back(record.result + "/" + record.failedStep + " " + record.message);
  };
  context.event = [&](const update::UpdateEvent& event) {
    if (event.phase == update::Phase::Failed) {
      failures.push_back(event.message);
    }
  };
  const long probes = ConsoleProbesOfAmp0();

  EXPECT_EQ(update::UpdateAmplifier(context, "amp1"), update::Outcome::Updated);

  EXPECT_EQ(attempts, std::vector<std::string>{"updated/ "});
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_TRUE(jxtest::WaitUntil([&] { return ConsoleProbesOfAmp0() > probes; }))
      << "the console did not scan during the update";
  EXPECT_EQ(Count("amp1", "24 51 44 49"), 0);
}

TEST_F(UpdaterWindowTest, AnAmplifierAnotherProgramHoldsIsShownInUseAndToldOnce) {
  Plug("amp1");
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
  Open();  // the first discovery tries it again for a while, then names it
  ASSERT_TRUE(StatusIs("In Use"));
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0],
            "JX740 Updater: Another program, such as Korvane, holds the amplifier amp1 open, so "
            "the updater cannot reach it. Disconnect it there; the updater looks for it again "
            "when this window is activated.");
  EXPECT_FALSE(m_window->UpdateButton()->isEnabled());

  // Still held at the next activation: not told again.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(m_window.get(), &activate);
  EXPECT_EQ(Shown(ids::kStatus), "In Use");
  EXPECT_EQ(m_messages.size(), 1u);

  holder.Release();
  QCoreApplication::sendEvent(m_window.get(), &activate);
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_TRUE(m_window->UpdateButton()->isEnabled());
  EXPECT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_window->Messages().LastText(), "") << "told as a failure";
  EXPECT_TRUE(History().empty());
}

}  // namespace
}  // namespace jx
