// What comes from outside reaches the terminal only escaped, and a file named on the command
// line is the same file whether jx740-ctl works alone or through the console: an amplifier
// whose identity carries terminal controls, and names through a link and "..", or not UTF-8.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "configuration_writer.h"
#include "ctl_fixture.h"
#include "file_bytes.h"
#include "printable.h"

namespace ctltest {
namespace {

namespace fs = std::filesystem;

// Whether every line of `text` would be shown as it is: no control character, nothing that is
// not UTF-8 (line ends aside; a backslash is shown doubled, so it is left out of the check).
bool ShownAsItIs(const std::string& text) {
  std::string plain = text;
  std::erase(plain, '\\');
  std::size_t start = 0;
  while (start < plain.size()) {
    const std::size_t end = std::min(plain.find('\n', start), plain.size());
    const std::string line = plain.substr(start, end - start);
    if (jx::cli::Printable(line) != line) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

class HostileIdentity : public CtlTest, public ::testing::WithParamInterface<bool> {};

// The model retitles the terminal; the hardware revision clears the line and holds a byte
// that is not UTF-8.
TEST_P(HostileIdentity, ListAndGetShowTheAmplifiersTextsEscaped) {
  const std::string model = "\x1b]0;PWNED\x07KT260";
  jxsim::AmplifierOptions options;
  options.name = "amp1";
  options.model = model;
  options.hardwareRevision = "\x1b[2KC\x9b";
  Plug(options);
  if (GetParam()) {
    // A model the console does not know: it asks for new firmware, and works all the same.
    StartConsole(model + " Device Connected\nFIRMWARE UPDATE NEEDED");
  }
  for (const QStringList& args : {QStringList{"list"}, QStringList{"get"}}) {
    const CtlRun run = Ctl(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ShownAsItIs(run.out)) << run.out;
    EXPECT_NE(run.out.find("\\x1b]0;PWNED\\x07KT260"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\\x1b[2KC"), std::string::npos) << run.out;
  }
  const CtlRun json = Ctl({"get", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("model":"\u001b]0;PWNED\u0007KT260")"), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, HostileIdentity, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithConsole" : "Alone"; });

TEST_F(CtlTest, ErrorsShowNamesFromTheCommandLineEscaped) {
  const CtlRun run = Ctl({"load", QString::fromUtf8("/nonexistent/\x1b]0;x\x07.jxcx")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ShownAsItIs(run.err)) << run.err;
  EXPECT_NE(run.err.find("/nonexistent/\\x1b]0;x\\x07.jxcx: "), std::string::npos) << run.err;
}

TEST_F(CtlTest, ListWithoutAmplifiersSaysSo) {
  const CtlRun run = Ctl({"list"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "jx740-ctl: no amplifier found\n");
}

// Names given in a shell, so that they reach the program as the bytes written: "caf\351" is
// "café" in ISO-8859-1, which is not UTF-8.
class FileNames : public CtlTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Runs `jx740-ctl ARGS` in `folder` through sh, ARGS as shell words.
  CtlRun CtlInShell(const fs::path& folder, const std::string& args) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CTL"), QStringLiteral(JX_CTL));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QString::fromStdString(folder.string()));
    process->start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QString::fromStdString("exec \"$CTL\" " + args)});
    EXPECT_TRUE(process->waitForStarted(10000));
    return Finish(*process);
  }
};

// Through a link, "x/.." is the folder that holds the link's target, not the folder that holds
// the link; a name that is not UTF-8 is another file than its lossy reading (U+FFFD).
TEST_P(FileNames, SaveAndLoadReachTheNamedFileWithOrWithoutTheConsole) {
  Plug("amp1", "KT260");
  if (GetParam()) {
    StartConsole();
  }
  const fs::path root = m_bus.Root() / "names";
  fs::create_directories(root / "real" / "sub");
  fs::create_directory_symlink("real/sub", root / "link");
  struct Case {
    std::string shellName;  // as written in the shell
    fs::path file;          // the file the kernel reaches
    fs::path decoy;         // the file a text reading of the name reaches
  };
  const Case cases[] = {
      {"link/../x.jxcx", root / "real" / "x.jxcx", root / "x.jxcx"},
      {"\"$(printf 'caf\\351.jxcx')\"", root / "caf\xe9.jxcx", root / "caf\xef\xbf\xbd.jxcx"},
  };
  jx::desk::DeskState decoyDesk = DeskOf(Current());
  decoyDesk.bypass = true;
  for (const Case& c : cases) {
    ASSERT_EQ(Ctl({"set", "input", "2", "level", "-12"}).status, 0);
    CtlRun run = CtlInShell(root, "save " + c.shellName);
    ASSERT_EQ(run.status, 0) << c.shellName << ": " << run.err;
    EXPECT_TRUE(fs::exists(c.file)) << c.shellName;
    EXPECT_FALSE(fs::exists(c.decoy)) << c.shellName;
    const jx::desk::DeskState saved = DeskOf(Current());
    EXPECT_EQ(jxtest::ReadFile(c.file), jx::desk::ConfigurationText(saved));

    // The decoy holds another desk: a load that reached it would turn Bypass on.
    jxtest::WriteFile(c.decoy, jx::desk::ConfigurationText(decoyDesk));
    ASSERT_EQ(Ctl({"set", "input", "2", "level", "0"}).status, 0);
    run = CtlInShell(root, "load " + c.shellName);
    EXPECT_EQ(run.status, 0) << c.shellName << ": " << run.err;
    EXPECT_EQ(DeskOf(Current()), saved) << c.shellName;
    fs::remove(c.decoy);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FileNames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithConsole" : "Alone"; });

}  // namespace
}  // namespace ctltest
