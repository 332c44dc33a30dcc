/*
 * Runs jx740-ctl as a child process and turns its end into a CtlRun. Start launches it, and Finish
 * pumps the console's events until it exits, so a console in this process keeps answering
 * meanwhile. It kills the program if it outlasts the wait. Ctl is Start followed by Finish. Path
 * places files under the bus's private root. Current and DeskOf read the simulator's settings as a
 * desk.
 */
#include "ctl_fixture.h"

namespace ctltest {

std::unique_ptr<QProcess> CtlTest::Start(const QStringList& args) {
  auto process = std::make_unique<QProcess>();
  process->start(QStringLiteral(JX_CTL), args);
  EXPECT_TRUE(process->waitForStarted(10000));
  return process;
}

CtlRun CtlTest::Finish(QProcess& process) {
  // Pumping rather than blocking keeps the console's window and link serving the program while it
  // runs.
  EXPECT_TRUE(consoletest::PumpUntil([&] { return process.state() == QProcess::NotRunning; }))
      << "jx740-ctl did not end";
  // A program that did not end is killed, so a hung run still yields its output and a status.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
  }
  CtlRun run;
  // A crash gives -1, which no normal exit code is taken to mean here.
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

CtlRun CtlTest::Ctl(const QStringList& args) {
  std::unique_ptr<QProcess> process = Start(args);
  return Finish(*process);
}

QString CtlTest::Path(const char* name) const {
  return QString::fromStdString((m_bus.Root() / name).string());
}

jxsim::AmplifierSettings CtlTest::Current(const std::string& name) {
  const std::optional<jxsim::AmplifierStatus> status = m_simulator->Status(name);
  EXPECT_TRUE(status.has_value());
  // An unknown amplifier has already failed the test; default settings let the caller carry on.
  return status ? status->current : jxsim::AmplifierSettings{};
}

jx::desk::DeskState DeskOf(const jxsim::AmplifierSettings& settings) {
  jx::desk::DeskState desk;
  for (std::size_t strip = 0; strip < 6; ++strip) {
    desk.inputs[strip] = {settings.inputLevel[strip], !settings.inputEnabled[strip]};
    desk.outputs[strip] = {settings.outputLevel[strip], !settings.outputEnabled[strip]};
  }
  desk.bypass = !settings.toneEnabled;
  for (std::size_t band = 0; band < 5; ++band) {
    desk.bands[band] = settings.band[band];
  }
  return desk;
}

}  // namespace ctltest
