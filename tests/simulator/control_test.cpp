// The control socket of jx740-sim and its command-line errors.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "control_commands.h"
#include "control_server.h"
#include "simulator.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace jxsim {
namespace {

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = m_root.Path() / "bus";
    ASSERT_EQ(::mkdir(bus.c_str(), 0700), 0);
  }
  void TearDown() override {
    server.reset();
    simulator.reset();
  }

  // Serves the bus with `handler` (else the simulator's commands). Clients get a long time
  // to send their request, so that a busy machine never ends a connection a test holds.
  void StartServer(ControlServer::Handler handler = {},
                   std::chrono::milliseconds requestTimeout = std::chrono::seconds{60}) {
    simulator = std::make_unique<Simulator>(bus);
    commands = std::make_unique<ControlCommands>(*simulator);
    server = std::make_unique<ControlServer>(requestTimeout);
    std::string error;
    ASSERT_TRUE(server->Bind(bus, &error)) << error;
    if (!handler) {
      handler = [this](const std::vector<std::string>& request, std::string* reply) {
        return commands->Execute(request, reply);
      };
    }
    server->Start(std::move(handler));
  }

  bool Request(const std::vector<std::string>& arguments, std::string* reply) {
    return ControlClient(bus).Request(arguments, reply);
  }

  // A connection to the control socket on which nothing is sent yet.
  int Connect() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  ControlServer::SocketPath(bus).c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  static void Send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;  // the server may stop reading early
      sent += static_cast<std::size_t>(n);
    }
  }

  // What the server sends on `fd` until it closes the connection; closes `fd`. A server
  // that never answers fails the test at a deadline instead of hanging it.
  static std::string Answer(int fd) {
    const timeval deadline{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    std::string answer;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, n);
    if (n < 0 && errno == EAGAIN)
      ADD_FAILURE() << "no answer before the deadline";
    ::close(fd);
    return answer;
  }

  // Whether the server has neither answered nor closed the connection yet.
  static bool Unanswered(int fd) {
    char c = 0;
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }

  // Sends raw bytes on the control socket and gives the answer.
  std::string Raw(const std::string& bytes) {
    const int fd = Connect();
    Send(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    return Answer(fd);
  }

  // Runs jx740-sim with `arguments` on this test's bus; gives its exit code and its output.
  int RunCli(const std::string& arguments, std::string* output) {
    const std::string command = std::string("JX740_BUS_DIR='") + bus.string() + "' '" +
                                JX740_SIM_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
      return -1;
    char buffer[512];
    output->clear();
    while (std::fgets(buffer, sizeof buffer, pipe))
      *output += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path bus;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<ControlCommands> commands;
  std::unique_ptr<ControlServer> server;

 private:
  jxtest::TempDir m_root{"jxsim-ctl"};
};

TEST_F(ControlTest, CarriesOutRequestsAndRefusesBadOnes) {
  StartServer();
  std::string reply;
  ASSERT_TRUE(Request({"plug", "amp2", "--model", "RV120", "--version", "2025.02.20.1138",
                       "--device-code", "0x84", "--fast"},
                      &reply))
      << reply;
  ASSERT_TRUE(Request({"list"}, &reply));
  EXPECT_NE(reply.find("amp2                 application  2025.02.20.1138  RV120"),
            std::string::npos)
      << reply;
  struct stat info {};
  ASSERT_EQ(::stat(ControlServer::SocketPath(bus).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const struct {
    std::vector<std::string> request;
    const char* reason;
  } refused[] = {
      {{"plug", "amp2"}, "already plugged in"},
      {{"plug", "amp3", "--model", "KT999"}, "unknown model"},
      {{"plug", "a b"}, "invalid amplifier name"},
      {{"plug", "amp3", "--version", "soon"}, "must look like"},
      {{"plug", "amp3", "--hex", "/nonexistent.hex"}, "nonexistent.hex"},
      {{"plug", "amp3", "--device-code", "0x100"}, "device code"},
      {{"plug", "amp3", "--model"}, "needs a value"},
      {{"fault", "amp2", "explode"}, "unknown fault kind"},
      {{"fault", "amp2", "late"}, "needs a delay"},
      {{"fault", "amp2", "leave-at-request", "0"}, "needs a request"},
      {{"fault", "amp2", "late", "100", "--pages", "25-20"}, "--pages needs"},
      {{"fault", "amp2", "late", "100", "--share", "0"}, "--share needs"},
      {{"fault", "amp2", "late", "100", "--often"}, "optionally --pages"},
      {{"fault", "amp2", "wrong-crc", "12", "--times", "0"}, "optionally --times"},
      {{"fault", "amp2", "wrong-crc", "12", "--times"}, "optionally --times"},
      {{"fault", "amp2", "wrong-crc", "12", "--share", "5"}, "optionally --times"},
      {{"fault", "nobody", "leave"}, "no amplifier named"},
      {{"settings"}, "needs an amplifier name"},
      {{"reboot"}, "unknown command"},
      {{}, "no command"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(Request(r.request, &reply));
    EXPECT_NE(reply.find(r.reason), std::string::npos) << reply;
    EXPECT_EQ(reply.find('\n'), std::string::npos) << "one line: " << reply;
  }

  ASSERT_TRUE(Request({"fault", "amp2", "late", "100"}, &reply)) << reply;
  ASSERT_TRUE(
      Request({"fault", "amp2", "late", "150", "--pages", "20-25", "--share", "50"}, &reply))
      << reply;
  ASSERT_TRUE(Request({"fault", "amp2", "wrong-crc", "12", "--times", "3"}, &reply)) << reply;
  ASSERT_TRUE(Request({"fault", "amp2", "wrong-crc", "12", "--always"}, &reply)) << reply;
  ASSERT_TRUE(Request({"settings", "amp2"}, &reply));
  EXPECT_NE(reply.find("power-on settings:"), std::string::npos) << reply;
  // Each code with the dB the console shows for it.
  EXPECT_NE(reply.find("  inputs   1: on  -20 dB (10)   2: on  -20 dB (10)   3: on  -20 dB (10)\n"
                       "           4: on  -20 dB (10)   5: on  -20 dB (10)   6: on  -20 dB (10)\n"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("  tone     on\n  bands    250: 0 dB (05)       500: 0 dB (05)       "
                       "1K: 0 dB (05)\n           4K: 0 dB (05)        8K: 0 dB (05)\n"),
            std::string::npos)
      << reply;
  ASSERT_TRUE(Request({"unplug", "amp2"}, &reply));
  ASSERT_TRUE(Request({"list"}, &reply));
  EXPECT_NE(reply.find("unplugged"), std::string::npos) << reply;
}

// Codes as the amplifier holds them, with what they mean on the console: a muted strip, a
// boost, a cut, and a code no table has (a state file edited by hand).
TEST(SettingsText, ShowsEachCodeWithItsDb) {
  AmplifierStatus status;
  status.name = "amp1";
  status.mode = AmplifierMode::Application;
  status.firmwareVersion = "2024.06.11.0900";
  AmplifierSettings& s = status.current;
  for (int i = 0; i < 6; ++i) {
    s.inputEnabled[i] = s.outputEnabled[i] = true;
    s.inputLevel[i] = s.outputLevel[i] = 10;
  }
  s.inputEnabled[2] = false;
  s.inputLevel[2] = 7;
  s.outputLevel[5] = 40;
  s.toneEnabled = false;
  for (int i = 0; i < 5; ++i) {
    s.band[i] = 5;
  }
  s.band[0] = 3;
  s.band[4] = 10;
  status.powerOn = s;
  const std::string text = ControlCommands::FormatSettings(status);
  for (const char* part : {"3: off -14 dB (07)", "6: on  ? dB (40)", "  tone     off\n",
                           "250: +4 dB (03)", "8K: -10 dB (10)\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
}

TEST_F(ControlTest, SurvivesMalformedAndOversizedRequests) {
  StartServer();
  EXPECT_EQ(Raw(std::string(200 * 1024, 'x')), "ERROR request too large\n");
  EXPECT_EQ(Raw("list"), "ERROR malformed request\n");
  EXPECT_EQ(Raw(std::string(100, '\0')), "ERROR malformed request\n");
  EXPECT_EQ(Raw(std::string("plug\0\xff\xfe\0", 9)).rfind("ERROR invalid amplifier name '?'", 0),
            0u);
  std::string reply;
  EXPECT_TRUE(Request({"list"}, &reply));
}

TEST_F(ControlTest, IdleConnectionsHoldUpNoOne) {
  StartServer();
  // Connections that send nothing, as from programs that stalled after connecting.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i)
    idle.push_back(Connect());
  std::string reply;
  EXPECT_TRUE(Request({"list"}, &reply)) << reply;
  for (int fd : idle)
    EXPECT_TRUE(Unanswered(fd));

  // One connection more than the server holds ends the oldest idle one, and only that one.
  while (idle.size() < ControlServer::kMaxConnections)
    idle.push_back(Connect());
  EXPECT_TRUE(Request({"list"}, &reply)) << reply;
  EXPECT_EQ(Answer(idle.front()), "ERROR too many connections\n");
  idle.erase(idle.begin());
  for (int fd : idle)
    EXPECT_TRUE(Unanswered(fd));

  // Stop ends the idle ones at once, long before their time to send a request is up.
  std::thread stopper([this] { server->Stop(); });
  for (int fd : idle)
    EXPECT_EQ(Answer(fd), "ERROR jx740-sim is stopping\n");
  stopper.join();
}

TEST_F(ControlTest, PartlySentRequestHoldsUpNoOne) {
  StartServer();
  const int stalled = Connect();
  Send(stalled, "li");
  std::string reply;
  EXPECT_TRUE(Request({"list"}, &reply)) << reply;
  EXPECT_TRUE(Unanswered(stalled));
  // Its request is kept across the other one and completed by the rest of it.
  Send(stalled, std::string("st\0", 3));
  ::shutdown(stalled, SHUT_WR);
  EXPECT_EQ(Answer(stalled).rfind("OK\nNAME", 0), 0u);
}

TEST_F(ControlTest, RequestNotSentInTimeIsRefused) {
  StartServer({}, std::chrono::milliseconds{100});
  const int silent = Connect();
  const int stalled = Connect();
  Send(stalled, "li");
  EXPECT_EQ(Answer(silent), "ERROR request timed out\n");
  EXPECT_EQ(Answer(stalled), "ERROR request timed out\n");
}

// A handler that is carried out until the test releases it, as a plug of a large HEX file.
class SlowRequestTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    StartServer([this](const std::vector<std::string>& request, std::string* reply) {
      if (request.empty() || request[0] != "slow")
        return commands->Execute(request, reply);
      running = true;
      released.wait();
      *reply = "carried out";
      return true;
    });
    slowClient = std::thread([this] { slowOk = Request({"slow"}, &slowReply); });
    EXPECT_TRUE(jxtest::WaitUntil([this] { return running.load(); }));
  }
  void TearDown() override {
    if (slowClient.joinable()) {
      Release();
    }
    ControlTest::TearDown();
  }

  void Release() {
    release.set_value();
    slowClient.join();
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  std::thread slowClient;
  bool slowOk = false;
  std::string slowReply;
};

TEST_F(SlowRequestTest, IsAnsweredWithItsResultWhileOthersAreServed) {
  std::string reply;
  EXPECT_TRUE(Request({"list"}, &reply)) << reply;
  // Longer than a client has to send its request: the answer is waited for all the same.
  std::this_thread::sleep_for(std::chrono::seconds{3});
  Release();
  EXPECT_TRUE(slowOk) << slowReply;
  EXPECT_EQ(slowReply, "carried out\n");
}

TEST_F(SlowRequestTest, StopEndsIdleConnectionsAndWaitsForIt) {
  const int idle = Connect();
  std::string reply;
  EXPECT_TRUE(Request({"list"}, &reply)) << reply;  // served after `idle` was taken in
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server->Stop();
    stopped = true;
  });
  EXPECT_EQ(Answer(idle), "ERROR jx740-sim is stopping\n");
  // What the handler uses must outlive it: Stop returns only after it.
  EXPECT_FALSE(stopped);
  Release();
  EXPECT_TRUE(slowOk) << slowReply;
  EXPECT_EQ(slowReply, "carried out\n");
  stopper.join();
  EXPECT_TRUE(stopped);
}

TEST_F(ControlTest, OneServerPerBus) {
  StartServer();
  ControlServer second;
  std::string error;
  EXPECT_FALSE(second.Bind(bus, &error));
  EXPECT_NE(error.find("already serving"), std::string::npos) << error;
  std::string output;
  EXPECT_EQ(RunCli("--no-default", &output), 1);
  EXPECT_NE(output.find("already serving"), std::string::npos) << output;
  // A socket left by a server that is gone is taken over.
  server.reset();
  ControlServer third;
  ASSERT_TRUE(third.Bind(bus, &error)) << error;
  third.Stop();
  // A bus others may write to is neither served nor trusted by a client.
  ASSERT_EQ(::chmod(bus.c_str(), 0777), 0);
  ControlServer fourth;
  EXPECT_FALSE(fourth.Bind(bus, &error));
  EXPECT_NE(error.find("not writable by others"), std::string::npos) << error;
  EXPECT_EQ(RunCli("list", &output), 1);
  EXPECT_NE(output.find("not writable by others"), std::string::npos) << output;
}

TEST_F(ControlTest, CommandLineErrorsAreOneLineWithAnExitCode) {
  std::string output;
  EXPECT_EQ(RunCli("--help", &output), 0);
  EXPECT_NE(output.find("Usage:"), std::string::npos);
  EXPECT_EQ(RunCli("--version", &output), 0);
  EXPECT_EQ(output.rfind("jx740-sim ", 0), 0u) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  const struct {
    const char* arguments;
    int code;
    const char* message;
  } cases[] = {
      {"plug", 2, "plug needs an amplifier name"},
      {"plug amp2 --model XX", 2, "unknown model 'XX'"},
      {"plug 'bad name'", 2, "invalid amplifier name"},
      {"fault amp1 explode", 2, "unknown fault kind"},
      {"frobnicate", 2, "unknown command"},
      {"serve --frob", 2, "unknown serve option"},
      {"list", 1, "no jx740-sim is serving "},
      {"plug amp2", 1, "; start one with `jx740-sim serve`"},
      {"unplug amp1", 1, "; start one with `jx740-sim serve`"},
      {"--bus /nonexistent/bus plug amp2", 1,
       "no jx740-sim is serving /nonexistent/bus; start one with `jx740-sim serve`"},
      {"plug amp2 --product EA6", 2, "--product needs four hex digits"},
      {"usb", 2, "usb needs a program to run after --"},
      {"usb --amp a2:model=XX -- true", 2, "unknown model 'XX'"},
      {"usb --frob -- true", 2, "unknown usb option"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunCli(c.arguments, &output), c.code) << c.arguments;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
  }
}

TEST_F(ControlTest, UsbRunsTheProgramOnItsBusAndEndsWithItsStatus) {
  jxtest::TempDir other("jx740-usb-bus");
  const std::string otherBus = "--bus '" + (other.Path() / "bus").string() + "' ";
  std::string output;
  // The program sees the emulated bus and ends the simulator with its own status.
  EXPECT_EQ(RunCli(otherBus + "usb -- sh -c 'test -n \"$UMOCKDEV_DIR\" && exit 7'", &output), 7)
      << output;
}

}  // namespace
}  // namespace jxsim
