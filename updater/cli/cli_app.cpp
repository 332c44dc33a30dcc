#include "cli_app.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>

#include "amplifier_scan.h"
#include "cli_output.h"
#include "firmware_file.h"
#include "instance_lock.h"
#include "parallel_updater.h"
#include "update_history.h"

// The built-in image is carried in the program as a Qt resource of this static library.
static void CarryBuiltInImage() {
  Q_INIT_RESOURCE(jx740_update);
}

namespace jx::cli {

namespace {

constexpr const char* kUsage =
    "Usage: jx740-update list [--json]\n"
    "       jx740-update info FILE [--json]\n"
    "       jx740-update flash [--image FILE] [--device LINK ...] [--all] [--force]\n"
    "                          [--allow-older] [--wait N] [--return-wait N] [--json]\n"
    "       jx740-update --help | --version\n"
    "\n"
    "  list    every attached amplifier: link name, mode, model, firmware, hardware\n"
    "  info    a firmware file's tags, version, target and pages, or why it cannot be used\n"
    "  flash   updates amplifiers in parallel, each as the updater window does\n"
    "\n"
    "  --image FILE     the firmware file (default: the built-in image)\n"
    "  --device LINK    the amplifier of that link name (repeatable; default: every attached\n"
    "                   one whose version differs from the image's)\n"
    "  --all            every attached amplifier (the default; not with --device)\n"
    "  --force          also amplifiers already running the image's version\n"
    "  --allow-older    also amplifiers running a newer version than the image's (they are\n"
    "                   refused otherwise)\n"
    "  --wait N         keep watching N seconds (or until Ctrl+C), updating amplifiers as\n"
    "                   they are plugged in\n"
    "  --return-wait N  wait up to N seconds for an amplifier to come back after its switch,\n"
    "                   its restart or leaving the bus (default: 30)\n"
    "  --json           one JSON object per line, also for errors\n"
    "\n"
    "Ctrl+C, a hang-up or a termination request stops the watching; the updates under way are\n"
    "finished first (a second Ctrl+C stops at once).\n"
    "\n"
    "Exit status: 0 every chosen amplifier is up to date, 1 some failed or were refused,\n"
    "2 usage error, 3 no amplifier found, 4 another updater is running, 5 the firmware file\n"
    "cannot be used.\n";

constexpr const char* kBuiltInResource = ":/jx740_update/JX740.hex";

struct Usage {
  std::string error;
};

class CliRun {
 public:
  explicit CliRun(const CliEnvironment& environment)
      : m_env(environment), m_out(*environment.out), m_err(*environment.err) {}

  int Run(const std::vector<std::string>& args);

 private:
  int UsageError(const std::string& text) {
    m_err << "jx740-update: " << Printable(text) << "\n\n" << kUsage;
    if (m_json)
      PrintJsonError("usage", text, kExitUsage, m_out);
    return kExitUsage;
  }
  // A fatal error other than usage: told on the error output, and under --json also as one
  // object on the output, so that a script reading it learns why nothing followed.
  int Fatal(const std::string& kind, const std::string& text, int status) {
    m_err << "jx740-update: " << Printable(text) << '\n';
    if (m_json)
      PrintJsonError(kind, text, status, m_out);
    return status;
  }
  bool TakeLock(InstanceLock& lock, int* status);
  int List(bool json);
  int Info(const std::string& path, bool json);
  int Flash(const QCommandLineParser& parser, bool json);
  std::optional<FirmwareFile> BuiltInImage(QTemporaryDir& folder);

  const CliEnvironment& m_env;
  std::ostream& m_out;
  std::ostream& m_err;
  bool m_json = false;
};

class FlashListener : public UpdateListener {
 public:
  FlashListener(ProgressPrinter& printer, const UpdateHistory& history, std::ostream& err)
      : m_printer(printer), m_history(history), m_err(err) {}
  void OnEvent(const UpdateEvent& event) override { m_printer.Event(event); }
  void OnAttempt(const AttemptRecord& attempt) override {
    UpdateRecord record;
    record.linkName = attempt.link;
    record.model = attempt.model;
    record.versionBefore = attempt.versionBefore;
    record.imageVersion = attempt.imageVersion;
    record.result = attempt.result;
    record.failedStep = attempt.failedStep;
    record.message = attempt.message;
    std::string error;
    if (!m_history.Append(record, &error) && !m_warned) {
      m_warned = true;
      m_err << "jx740-update: the update history was not written: " << Printable(error) << '\n';
    }
  }

 private:
  ProgressPrinter& m_printer;
  const UpdateHistory& m_history;
  std::ostream& m_err;
  bool m_warned = false;
};

bool CliRun::TakeLock(InstanceLock& lock, int* status) {
  const std::filesystem::path path =
      m_env.lockFile.empty() ? InstanceLock::DefaultPath() : m_env.lockFile;
  std::string error;
  switch (lock.Acquire(path, &error)) {
    case InstanceLock::Result::Taken:
      return true;
    case InstanceLock::Result::Busy:
      *status = Fatal("locked",
                      "another updater is running (the JX740_Updater window or another "
                      "jx740-update); close it and try again.",
                      kExitLocked);
      break;
    case InstanceLock::Result::Failed:
      *status = Fatal("lock", error, kExitLocked);
      break;
  }
  return false;
}

int CliRun::List(bool json) {
  InstanceLock lock;
  int status = kExitDone;
  if (!TakeLock(lock, &status))
    return status;
  std::mutex listingLock;
  const std::vector<IdentifiedAmplifier> amplifiers = IdentifyAmplifiers(m_env.api, listingLock);
  if (amplifiers.empty() && !json) {
    m_err << "jx740-update: no amplifier found.\n";
    return kExitNoAmplifier;
  }
  PrintAmplifiers(amplifiers, json, m_out);
  return amplifiers.empty() ? kExitNoAmplifier : kExitDone;
}

int CliRun::Info(const std::string& path, bool json) {
  const FirmwareFile file = LoadFirmwareFile(path);
  PrintFirmwareFile(path, file, json, m_out);
  if (!file.usable) {
    if (!json)
      m_err << "jx740-update: " << Printable(path) << " cannot be used: " << Printable(file.problem)
            << '\n';
    return kExitBadImage;
  }
  return kExitDone;
}

std::optional<FirmwareFile> CliRun::BuiltInImage(QTemporaryDir& folder) {
  CarryBuiltInImage();
  QFile resource(QString::fromLatin1(kBuiltInResource));
  if (!folder.isValid() || !resource.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QString path = folder.filePath(QStringLiteral("JX740.hex"));
  QFile copy(path);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(resource.readAll()) < 0 || !copy.flush())
    return std::nullopt;
  copy.close();
  FirmwareFile file = LoadFirmwareFile(path.toStdString());
  return file;
}

int CliRun::Flash(const QCommandLineParser& parser, bool json) {
  if (!parser.positionalArguments().isEmpty())
    return UsageError("flash takes no file argument (use --image FILE)");
  const QStringList devices = parser.values(QStringLiteral("device"));
  if (parser.isSet(QStringLiteral("all")) && !devices.isEmpty())
    return UsageError("--all and --device exclude each other");
  std::chrono::milliseconds watch{0};
  if (parser.isSet(QStringLiteral("wait"))) {
    bool ok = false;
    const int seconds = parser.value(QStringLiteral("wait")).toInt(&ok);
    if (!ok || seconds < 0)
      return UsageError("--wait needs a number of seconds (0 or more)");
    watch = std::chrono::seconds{seconds};
  }
  std::chrono::milliseconds returnWait = m_env.returnWait;
  if (parser.isSet(QStringLiteral("return-wait"))) {
    bool ok = false;
    const int seconds = parser.value(QStringLiteral("return-wait")).toInt(&ok);
    if (!ok || seconds < 1)
      return UsageError("--return-wait needs a number of seconds (1 or more)");
    returnWait = std::chrono::seconds{seconds};
  }
  for (const QString& device : devices) {
    if (device.isEmpty())
      return UsageError("--device needs a link name");
  }

  QTemporaryDir folder;
  std::optional<FirmwareFile> image;
  std::string imageName;
  if (parser.isSet(QStringLiteral("image"))) {
    imageName = parser.value(QStringLiteral("image")).toStdString();
    image = LoadFirmwareFile(imageName);
  } else {
    imageName = "the built-in image";
    image = BuiltInImage(folder);
  }
  if (!image) {
    return Fatal("image", imageName + " cannot be used: it could not be written out to be read",
                 kExitBadImage);
  }
  if (!image->usable) {
    m_err << "jx740-update: " << Printable(imageName)
          << " cannot be used: " << Printable(image->problem) << '\n';
    if (json)
      PrintJsonImageError(imageName, *image, kExitBadImage, m_out);
    return kExitBadImage;
  }

  InstanceLock lock;
  int status = kExitDone;
  if (!TakeLock(lock, &status))
    return status;

  FlashRequest request;
  request.image = &image->image;
  for (const QString& device : devices)
    request.links.push_back(device.toStdString());
  request.force = parser.isSet(QStringLiteral("force"));
  request.allowOlder = parser.isSet(QStringLiteral("allow-older"));
  request.watch = watch;
  request.returnWait = returnWait;

  const OutputStyle style = json             ? OutputStyle::Json
                            : m_env.terminal ? OutputStyle::Terminal
                                             : OutputStyle::Plain;
  ProgressPrinter printer(style, m_out);
  // Output that nobody reads any more stops the watching as a stop request does.
  request.stop = [this, &printer] {
    return (m_env.stop != nullptr && m_env.stop->load()) || printer.OutputLost();
  };
  const UpdateHistory history(m_env.historyFile.empty() ? UpdateHistory::DefaultFile()
                                                        : m_env.historyFile);
  FlashListener listener(printer, history, m_err);
  const FlashSummary summary = RunFlash(m_env.api, request, listener);

  const bool foundAny = summary.Count(Outcome::Missing) < static_cast<int>(summary.outcomes.size());
  const int exitStatus = !foundAny               ? kExitNoAmplifier
                         : summary.AllUpToDate() ? kExitDone
                                                 : kExitFailed;
  printer.Summary(summary, exitStatus);
  return exitStatus;
}

int CliRun::Run(const std::vector<std::string>& args) {
  // Known before the command line is parsed, so that a usage error is also told in JSON.
  m_json = std::find(args.begin(), args.end(), "--json") != args.end() ||
           std::find(args.begin(), args.end(), "-json") != args.end();
  if (args.empty())
    return UsageError("no command given");
  const std::string& command = args.front();
  if (command == "-h" || command == "--help" || command == "help") {
    m_out << kUsage;
    return kExitDone;
  }
  if (command == "-v" || command == "--version") {
    m_out << "jx740-update " JX_VERSION "\n";
    return kExitDone;
  }

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption({QStringLiteral("json"), QString()});
  parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
  const bool flash = command == "flash";
  if (flash) {
    parser.addOption({QStringLiteral("image"), QString(), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("device"), QString(), QStringLiteral("LINK")});
    parser.addOption({QStringLiteral("all"), QString()});
    parser.addOption({QStringLiteral("force"), QString()});
    parser.addOption({QStringLiteral("allow-older"), QString()});
    parser.addOption({QStringLiteral("wait"), QString(), QStringLiteral("N")});
    parser.addOption({QStringLiteral("return-wait"), QString(), QStringLiteral("N")});
  } else if (command != "list" && command != "info") {
    return UsageError("unknown command \"" + command + "\"");
  }
  QStringList arguments{QStringLiteral("jx740-update")};
  for (std::size_t i = 1; i < args.size(); ++i)
    arguments.append(QString::fromStdString(args[i]));
  if (!parser.parse(arguments))
    return UsageError(parser.errorText().toStdString());
  if (parser.isSet(QStringLiteral("help"))) {
    m_out << kUsage;
    return kExitDone;
  }
  const bool json = parser.isSet(QStringLiteral("json"));
  const QStringList positional = parser.positionalArguments();

  if (command == "list") {
    if (!positional.isEmpty())
      return UsageError("list takes no arguments");
    return List(json);
  }
  if (command == "info") {
    if (positional.size() != 1)
      return UsageError("info takes one firmware file");
    return Info(positional.front().toStdString(), json);
  }
  return Flash(parser, json);
}

}  // namespace

const char* UsageText() {
  return kUsage;
}

int RunCli(const std::vector<std::string>& args, const CliEnvironment& environment) {
  CliRun run(environment);
  return run.Run(args);
}

}  // namespace jx::cli
