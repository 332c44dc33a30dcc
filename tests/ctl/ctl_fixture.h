// jx740-ctl run as a program against virtual amplifiers on a private bus, with the console of
// the console tests when a test starts it; the console answers the bus while the program runs.
#pragma once

#include <QProcess>
#include <QStringList>
#include <memory>
#include <string>

#include "console_fixture.h"

namespace ctltest {

struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CtlTest : public consoletest::ConsoleTest {
 protected:
  // Runs jx740-ctl with `args` to its end (at most 30 s), the console handling its events.
  CtlRun Ctl(const QStringList& args);
  // Starts it and returns at once (watch, a long load).
  std::unique_ptr<QProcess> Start(const QStringList& args);
  // Waits for a started program to end and collects what it wrote.
  CtlRun Finish(QProcess& process);

  // A path in the test's private folder.
  QString Path(const char* name) const;
  jxsim::AmplifierSettings Current(const std::string& name = "amp1");
};

// The amplifier's settings as a desk (positions; the amplifier's enable flags are the
// opposite of mutes).
jx::desk::DeskState DeskOf(const jxsim::AmplifierSettings& settings);

}  // namespace ctltest
