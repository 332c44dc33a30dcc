// JX740_Updater: the shell's start-up, the updater window, the shell's shut-down.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "command_line.h"
#include "icon_set.h"
#include "jx740_dlg.h"
#include "message_box.h"
#include "qt_diagnostics.h"
#include "updater_settings.h"
#include "updater_shell.h"

namespace {

int g_stopPipe[2] = {-1, -1};

// A termination request (Ctrl+C, the session ending) closes the window as Close does, so that
// the amplifier is restarted and the work folder removed on the way out.
void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

void Tell(const std::string& text) {
  // Offscreen there is nobody to see a dialog: the text goes to the error output only.
  std::fprintf(stderr, "%s\n", text.c_str());
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    jxui::ShowMessage(nullptr, {QStringLiteral("JX740 Updater"), QString::fromStdString(text),
                                QMessageBox::Warning, QMessageBox::Ok});
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("JX740_Updater"));
  QCoreApplication::setApplicationVersion(QStringLiteral(JX_VERSION));
  const QString description = QStringLiteral(
      "Brings the firmware of a JX740 amplifier attached over USB or served on "
      "the device bus up to date, from the image it carries or from the file "
      "set in its options.");
  // Asking for the help or the version needs no display, and never competes with a running
  // updater for its lock.
  jxui::AnswerHelpOrVersion(argc, argv, description);
  QApplication application(argc, argv);
  // QT_LOGGING_RULES="jx740.*.debug=true" turns the diagnostic lines on, those of the bridge
  // library it loads too.
  jx::diag::InstallQtDiagnostics();
  // The desktop finds the menu entry, and with it the icon, by this id.
  QApplication::setDesktopFileName(QStringLiteral("org.jx740.Updater"));
  jxui::ProcessCommandLine(application, description);
  QApplication::setWindowIcon(jxui::IconSet(QStringLiteral("jx740-updater")));

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) == 0) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::sigaction(signal, &action, nullptr);
    }
  }

  jx::UpdaterShell shell;
  if (shell.Start() != jx::UpdaterShell::StartResult::Started) {
    Tell(shell.ErrorText());
    return 1;
  }
  {
    jx::DeviceWatch watch;
    watch.open = [&shell](std::function<void()> beforeClose) {
      return shell.OpenMonitor(std::move(beforeClose));
    };
    watch.read = [&shell](SI_DEVICE_EVENT* events, int maxEvents) {
      return shell.ReadMonitorEvents(events, maxEvents);
    };
    jx::CJX740Dlg window(shell.Device(), watch, shell.FirmwarePath(), &jx::MachineSettings);

    // A request that came during start-up is still waiting in the pair and closes the
    // window as soon as it runs.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (g_stopPipe[0] >= 0) {
      stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
      QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window,
                       [&window] { window.done(QDialog::Rejected); });
    }
    window.exec();
  }
  shell.Shutdown();
  return 0;
}
