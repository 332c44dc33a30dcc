/*
 * Runs the jx740-update command line. Run decides whether errors are told in JSON, parses the
 * arguments with MakeParser's table and hands over to List, Info, History or Flash; each returns
 * the exit status. List, Info and Flash first load the image with LoadImage and turn an unusable
 * one into a fatal error through Unusable. List and Flash then take the same instance lock the
 * updater window takes. Flash builds a FlashRequest and runs RunFlash with a FlashListener that
 * prints, records the history, marks the bootloader roster and holds off sleep. The summary
 * decides the status.
 */
#include "cli_app.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "amplifier_scan.h"
#include "cli_output.h"
#include "command_parser.h"
#include "firmware_file.h"
#include "history_listing.h"
#include "instance_lock.h"
#include "logind_sleep_lock.h"
#include "parallel_updater.h"
#include "sleep_lock_keeper.h"
#include "update_history.h"

// The built-in image is carried in the program as a Qt resource of this static library.
static void CarryBuiltInImage() {
  // Q_INIT_RESOURCE must be called outside any namespace, hence this wrapper. It keeps the static
  // library's resource registered, so that kBuiltInResource can be opened.
  Q_INIT_RESOURCE(jx740_update);
}

namespace jx::update {

using cli::CommandParser;
using cli::UsageErrorLine;

namespace {

constexpr const char* kUsage =
    "Usage: jx740-update [OPTION...] COMMAND [OPTION...]\n"
    "  or:  jx740-update list [--image FILE] [--json]\n"
    "  or:  jx740-update info [FILE] [--json]\n"
    "  or:  jx740-update flash [--image FILE] [--device LINK]... [OPTION...]\n"
    "  or:  jx740-update history [--since DATE] [--json]\n"
    "  or:  jx740-update --help | --version\n"
    "\n"
    "  list     every attached amplifier: link name, mode, model, firmware, hardware, and\n"
    "           whether flash would update it with the image\n"
    "  info     a firmware file's tags, version, target, pages (and which of them flash\n"
    "           writes on each size of controller), size and SHA-256, or why it cannot\n"
    "           be used; without FILE, the built-in image's\n"
    "  flash    updates amplifiers in parallel, each as the updater window does\n"
    "  history  the update attempts of this program and the window, newest first\n"
    "\n"
    "Options may stand before or after the command (jx740-update --json list).\n"
    "  -i, --image FILE     the firmware file (default: the built-in image)\n"
    "  -d, --device LINK    the amplifier of that link name (repeatable; default: every\n"
    "                       attached one whose version differs from the image's)\n"
    "  -a, --all            every attached amplifier (the default; not with --device)\n"
    "      --force          also amplifiers already running the image's version\n"
    "      --allow-older    also amplifiers running a newer version than the image's (they\n"
    "                       are refused otherwise)\n"
    "  -w, --wait N         keep watching N seconds (or until Ctrl+C), updating amplifiers\n"
    "                       as they are plugged in\n"
    "      --return-wait N  wait up to N seconds for an amplifier to come back after its\n"
    "                       switch, its restart or leaving the bus (default: 30)\n"
    "      --since DATE     history from DATE on: 2026-12-16 or 2026-12-16T18:05 (local\n"
    "                       time unless it ends in Z or an offset such as +01:00)\n"
    "  -j, --json           one JSON object per line, also for errors\n"
    "  -h, --help           this help\n"
    "  -V, --version        the program's version\n"
    "\n"
    "Ctrl+C, a hang-up or a termination request stops the watching; the updates under way are\n"
    "finished first. A second Ctrl+C stops at once (exit status 130), naming each amplifier\n"
    "left in its bootloader and the command that finishes its update.\n"
    "\n"
    "Exit status: 0 every chosen amplifier is up to date, 1 some failed or were refused,\n"
    "2 usage error, 3 no amplifier found, 4 another updater is running, 5 the firmware file\n"
    "cannot be used, 130 stopped at once.\n";

// Must match the resource prefix and file name registered under jx740_update.
constexpr const char* kBuiltInResource = ":/jx740_update/JX740.hex";

// A firmware image chosen on the command line, with what describes it to a person.
struct LoadedImage {
  FirmwareFile file;
  ImageSource source;
};

// The file of --image, or nothing for the built-in image.
std::optional<std::string> ImagePath(const CommandParser& parser) {
  // Without --image the built-in image is meant, which LoadImage tells apart by the missing value.
  if (!parser.IsSet("image"))
    return std::nullopt;
  return parser.Value("image");
}

// The bytes' SHA-256, as sha256sum prints it.
std::string Sha256(const QByteArray& bytes) {
  // Lowercase hex, 64 characters.
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

class CliRun {
 public:
  explicit CliRun(const CliEnvironment& environment)
      : m_env(environment), m_out(*environment.out), m_err(*environment.err) {}

  int Run(const std::vector<std::string>& args);

 private:
  // The error in one line, with where to read more: the whole usage text after it buried the
  // error.
  int UsageError(const std::string& text) {
    // Under --json the same error is also given as an object on the output, since a script reads
    // only that stream.
    m_err << UsageErrorLine("jx740-update", text) << '\n';
    if (m_json)
      PrintJsonError("usage", text, kExitUsage, m_out);
    return kExitUsage;
  }
  // A fatal error other than usage: told on the error output, and under --json also as one
  // object on the output, so that a script reading it learns why nothing followed.
  int Fatal(const std::string& kind, const std::string& text, int status) {
    // The text passes through Printable on the error output; the JSON object gets the raw text.
    m_err << "jx740-update: " << Printable(text) << '\n';
    if (m_json)
      PrintJsonError(kind, text, status, m_out);
    return status;
  }
  bool TakeLock(InstanceLock& lock, int* status);
  int List(const std::optional<std::string>& imagePath, bool json);
  int Info(const std::optional<std::string>& path, bool json);
  int Flash(const CommandParser& parser, bool json);
  int History(const CommandParser& parser, bool json);
  // The firmware file at `path`, or the built-in image when none is given (written out to
  // `folder` to be read as a file is); nullopt when the built-in image cannot be written out.
  std::optional<LoadedImage> LoadImage(const std::optional<std::string>& path,
                                       QTemporaryDir& folder);
  // Tells why `image` cannot be used, as a fatal error; kExitDone when it can be.
  int Unusable(const std::optional<LoadedImage>& image);

  const CliEnvironment& m_env;
  std::ostream& m_out;
  std::ostream& m_err;
  bool m_json = false;
};

// What flash does with the engine's reports besides printing them: the history, the roster of
// amplifiers in their bootloader, and the lock against sleep while any amplifier is under way.
class FlashListener : public UpdateListener {
 public:
  // The sleep lock's warning goes through Warn, which locks the same mutex as the history's
  // warning.
  FlashListener(ProgressPrinter& printer, const UpdateHistory& history, std::ostream& err,
                BootloaderRoster* roster)
      : m_printer(printer),
        m_history(history),
        m_err(err),
        m_roster(roster),
        m_sleepLock([] { return std::make_unique<LogindSleepLock>(); },
                    [this](const std::string& reason) {
                      // Only on the error output, as the history's warning: the updates go
                      // on, and a script reading the events has nothing to do about it.
                      Warn("sleep and shutdown are not held off during updates: " + reason);
                    }) {}
  void OnEvent(const UpdateEvent& event) override {
    // The roster is marked before the event is printed, so any amplifier already shown in the
    // bootloader is also named by a stop at once.
    if (m_roster != nullptr)
      MarkBootloader(event);
    m_sleepLock.Follow(event);
    m_printer.Event(event);
  }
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
    // Only the first failed append is reported; later failures of the history stay silent.
    if (!m_history.Append(record, &error) && !m_warned) {
      m_warned = true;
      Warn("the update history was not written: " + error);
    }
  }

 private:
  // One line on the error output, which the amplifiers' threads and the sleep lock's share.
  void Warn(const std::string& text) {
    // The mutex keeps lines from the amplifiers' threads and the sleep lock's thread from
    // interleaving.
    std::lock_guard<std::mutex> guard(m_errLock);
    m_err << "jx740-update: " << Printable(text) << '\n';
  }
  // Where each amplifier is, as far as a stop at once is concerned: from the switch until it
  // is back in its application it would stay in its bootloader.
  void MarkBootloader(const UpdateEvent& event) {
    // The link's previous phase, kept per link; only the Failed case reads it, to tell whether the
    // amplifier had been taken at all.
    Phase& last = m_phases[event.link];
    switch (event.phase) {
      case Phase::Found:
        // A freshly found amplifier counts only when it is already in its bootloader; one in its
        // application adds no slot.
        m_roster->Mark(event.link, event.mode == "bootloader");
        break;
      case Phase::AwaitingBootloader:
      case Phase::Identifying:
      case Phase::Programming:
      case Phase::Sealing:
      case Phase::AwaitingReturn:
      case Phase::Left:
        m_roster->Mark(event.link, true);
        break;
      // From Confirming on, the amplifier is back in its application and no longer needs the
      // finishing command.
      case Phase::Confirming:
      case Phase::Updated:
      case Phase::UpToDate:
      case Phase::Refused:
        m_roster->Mark(event.link, false);
        break;
      case Phase::Failed:
        // It ignored the switch, or never came back in its bootloader: it was not taken.
        if (last == Phase::AwaitingBootloader)
          m_roster->Mark(event.link, false);
        break;
      // Switching changes nothing; the amplifier counts as taken only from AwaitingBootloader on.
      case Phase::Switching:
        break;
    }
    last = event.phase;
  }

  ProgressPrinter& m_printer;
  const UpdateHistory& m_history;
  std::ostream& m_err;
  BootloaderRoster* m_roster;
  std::map<std::string, Phase> m_phases;
  bool m_warned = false;
  std::mutex m_errLock;
  SleepLockKeeper m_sleepLock;  // last: its thread warns through the members above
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

int CliRun::List(const std::optional<std::string>& imagePath, bool json) {
  QTemporaryDir folder;
  // The image is checked before the lock, so a bad image is reported even while another updater
  // runs.
  const std::optional<LoadedImage> image = LoadImage(imagePath, folder);
  if (const int problem = Unusable(image); problem != kExitDone)
    return problem;
  InstanceLock lock;
  int status = kExitDone;
  if (!TakeLock(lock, &status))
    return status;
  std::mutex listingLock;
  // The mutex is local: within this listing it serialises the bridge calls of the identification.
  const std::vector<IdentifiedAmplifier> amplifiers = IdentifyAmplifiers(m_env.api, listingLock);
  // Under --json the printer still runs with no amplifiers, and the status is still
  // kExitNoAmplifier.
  if (amplifiers.empty() && !json) {
    m_err << "jx740-update: no amplifier found.\n";
    return kExitNoAmplifier;
  }
  // Dereferencing is valid here because Unusable returned kExitDone only for a loaded, usable
  // image.
  PrintAmplifiers(amplifiers, image->source, image->file.image, json, m_out);
  return amplifiers.empty() ? kExitNoAmplifier : kExitDone;
}

int CliRun::Info(const std::optional<std::string>& path, bool json) {
  QTemporaryDir folder;
  const std::optional<LoadedImage> image = LoadImage(path, folder);
  // Only a built-in image that could not be written out stops here; an unusable file is still
  // described below.
  if (!image)
    return Unusable(image);
  PrintFirmwareFile(image->source, image->file, json, m_out);
  // Under --json only the printed description reports the problem; the error output stays silent.
  if (!image->file.usable) {
    if (!json)
      m_err << "jx740-update: " << Printable(image->source.name)
            << " cannot be used: " << Printable(image->file.problem) << '\n';
    return kExitBadImage;
  }
  return kExitDone;
}

std::optional<LoadedImage> CliRun::LoadImage(const std::optional<std::string>& path,
                                             QTemporaryDir& folder) {
  LoadedImage loaded;
  if (path) {
    loaded.file = LoadFirmwareFile(*path);
    loaded.source.name = *path;
    QFile file(QString::fromStdString(*path));
    // Size and hash are filled in only for a usable file that opens; otherwise they keep their
    // defaults.
    if (loaded.file.usable && file.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = file.readAll();
      loaded.source.size = static_cast<std::uint64_t>(bytes.size());
      loaded.source.sha256 = Sha256(bytes);
    }
    return loaded;
  }
  CarryBuiltInImage();
  QFile resource(QString::fromLatin1(kBuiltInResource));
  // An invalid temporary folder or a missing resource ends as nullopt, which Unusable reports as a
  // write-out failure.
  if (!folder.isValid() || !resource.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray bytes = resource.readAll();
  // The copy lives in the caller's QTemporaryDir and goes when that folder does, so the file is
  // read right below, while the folder still exists.
  const QString copyPath = folder.filePath(QStringLiteral("JX740.hex"));
  QFile copy(copyPath);
  // The flush is checked so that a short write is caught before the copy is read back.
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) < 0 || !copy.flush())
    return std::nullopt;
  copy.close();
  loaded.file = LoadFirmwareFile(copyPath.toStdString());
  loaded.source.name = "the built-in image";
  loaded.source.builtIn = true;
  loaded.source.size = static_cast<std::uint64_t>(bytes.size());
  loaded.source.sha256 = Sha256(bytes);
  return loaded;
}

int CliRun::Unusable(const std::optional<LoadedImage>& image) {
  if (!image) {
    return Fatal("image",
                 "the built-in image cannot be used: it could not be written out to be read",
                 kExitBadImage);
  }
  if (image->file.usable)
    return kExitDone;
  m_err << "jx740-update: " << Printable(image->source.name)
        << " cannot be used: " << Printable(image->file.problem) << '\n';
  if (m_json)
    PrintJsonImageError(image->source.name, image->file, kExitBadImage, m_out);
  return kExitBadImage;
}

int CliRun::Flash(const CommandParser& parser, bool json) {
  const std::vector<std::string> devices = parser.Values("device");
  // --all is the default anyway; it only conflicts with an explicit device list.
  if (parser.IsSet("all") && !devices.empty())
    return UsageError("--all and --device exclude each other");
  std::chrono::milliseconds watch{0};
  if (parser.IsSet("wait")) {
    bool ok = false;
    const int seconds = QString::fromStdString(parser.Value("wait")).toInt(&ok);
    // --wait 0 is accepted and means no watching; toInt's ok flag rejects text such as "5s".
    if (!ok || seconds < 0)
      return UsageError("--wait needs a number of seconds (0 or more)");
    watch = std::chrono::seconds{seconds};
  }
  std::chrono::milliseconds returnWait = m_env.returnWait;
  if (parser.IsSet("return-wait")) {
    bool ok = false;
    const int seconds = QString::fromStdString(parser.Value("return-wait")).toInt(&ok);
    // --return-wait must be at least one second, since zero would give an amplifier no time to
    // come back.
    if (!ok || seconds < 1)
      return UsageError("--return-wait needs a number of seconds (1 or more)");
    returnWait = std::chrono::seconds{seconds};
  }
  for (const std::string& device : devices) {
    // An empty link name would not match any amplifier, so it is refused as a usage error.
    if (device.empty())
      return UsageError("--device needs a link name");
  }

  QTemporaryDir folder;
  const std::optional<std::string> imagePath = ImagePath(parser);
  const std::optional<LoadedImage> loaded = LoadImage(imagePath, folder);
  if (const int problem = Unusable(loaded); problem != kExitDone)
    return problem;
  // Points into `loaded`, which lives until Flash returns, beyond RunFlash.
  const FirmwareFile* image = &loaded->file;

  InstanceLock lock;
  int status = kExitDone;
  if (!TakeLock(lock, &status))
    return status;

  FlashRequest request;
  request.image = &image->image;
  request.links = devices;
  request.force = parser.IsSet("force");
  request.allowOlder = parser.IsSet("allow-older");
  request.watch = watch;
  request.returnWait = returnWait;

  // --json takes precedence; otherwise the terminal style is used only when the environment
  // reports a terminal.
  const OutputStyle style = json             ? OutputStyle::Json
                            : m_env.terminal ? OutputStyle::Terminal
                                             : OutputStyle::Plain;
  ProgressPrinter printer(style, m_out, m_env.columns);
  // Output that nobody reads any more stops the watching as a stop request does.
  request.stop = [this, &printer] {
    // The engine polls this: either a stop request through the shared flag, or lost output, stops
    // the watching.
    return (m_env.stop != nullptr && m_env.stop->load()) || printer.OutputLost();
  };
  const UpdateHistory history(m_env.historyFile.empty() ? UpdateHistory::DefaultFile()
                                                        : m_env.historyFile);
  // Prepare must come before any Mark, so it runs before the listener exists. With the built-in
  // image the path is empty and the command gets no --image, as that image is the default.
  if (m_env.roster != nullptr)
    m_env.roster->Prepare(m_env.program, imagePath.value_or(std::string()), json);
  FlashListener listener(printer, history, m_err, m_env.roster);
  const FlashSummary summary = RunFlash(m_env.api, request, listener);

  // True when at least one outcome is not Missing. Two outcomes that are both Missing give 2 < 2,
  // false, hence kExitNoAmplifier; an empty summary gives 0 < 0 with the same result.
  const bool foundAny = summary.Count(Outcome::Missing) < static_cast<int>(summary.outcomes.size());
  const int exitStatus = !foundAny               ? kExitNoAmplifier
                         : summary.AllUpToDate() ? kExitDone
                                                 : kExitFailed;
  printer.Summary(summary, exitStatus);
  return exitStatus;
}

// Every option of every command, and the options each command takes besides --json (and
// --help and --version, which every program has).
CommandParser MakeParser() {
  // The list after the options names those every command accepts (--json); each command entry
  // names the further options it allows.
  return CommandParser(
      "jx740-update",
      {
          {{"j", "json"}},
          {{"i", "image"}, "FILE"},
          {{"d", "device"}, "LINK"},
          {{"a", "all"}},
          {{"force"}},
          {{"allow-older"}},
          {{"w", "wait"}, "N"},
          {{"return-wait"}, "N"},
          {{"since"}, "DATE"},
      },
      {"json"},
      {
          {"list", {"image"}},
          {"info", {}},
          {"flash", {"image", "device", "all", "force", "allow-older", "wait", "return-wait"}},
          {"history", {"since"}},
      });
}

// "1 line that is not an update record and 2 lines longer than 64 KiB", or empty when no line
// was left out.
std::string LeftOutText(const HistoryListing& listing) {
  // Picks the singular or the plural ending: 1 gives "1 line", and 2 gives "2 lines".
  const auto lines = [](int count, const char* one, const char* many) {
    return std::to_string(count) + (count == 1 ? one : many);
  };
  std::string text;
  if (listing.NotRecords() > 0)
    text = lines(listing.NotRecords(), " line that is not an update record",
                 " lines that are not update records");
  if (listing.TooLong() > 0) {
    text += (text.empty() ? "" : " and ") + lines(listing.TooLong(), " line", " lines") +
            " longer than " + std::to_string(HistoryListing::kMaxLineBytes / 1024) + " KiB";
  }
  return text;
}

int CliRun::History(const CommandParser& parser, bool json) {
  std::optional<QDateTime> since;
  if (parser.IsSet("since")) {
    const std::string text = parser.Value("since");
    since = ParseMoment(text);
    if (!since) {
      return UsageError(
          "--since needs an ISO date or date and time (2026-12-16, "
          "2026-12-16T18:05, 2026-12-16T17:05:00Z), not \"" +
          text + "\"");
    }
  }
  const std::filesystem::path file =
      m_env.historyFile.empty() ? UpdateHistory::DefaultFile() : m_env.historyFile;
  // DefaultFile yields an empty path when neither environment variable gives an absolute folder.
  if (file.empty()) {
    return Fatal("history",
                 "no history file: neither XDG_STATE_HOME nor HOME names an absolute folder",
                 kExitFailed);
  }
  HistoryListing listing;
  std::string error;
  if (!listing.Read(file, &error))
    return Fatal("history", error, kExitFailed);
  // Counts refer to the whole file, as they are taken before --since filters the entries.
  if (const std::string leftOut = LeftOutText(listing); !leftOut.empty())
    m_err << "jx740-update: left out of " << Printable(file.string()) << ": " << leftOut << ".\n";
  if (since)
    listing.KeepSince(*since);
  // With no entries, --json prints nothing at all, and the status is still kExitDone.
  if (listing.Entries().empty()) {
    if (!json) {
      m_out << "No update recorded"
            << (since ? " since " + since->toString(Qt::ISODate).toStdString() : std::string())
            << " (" << Printable(file.string()) << ").\n";
    }
    return kExitDone;
  }
  listing.Print(json, m_out);
  return kExitDone;
}

int CliRun::Run(const std::vector<std::string>& args) {
  // Known before the command line is parsed, so that a usage error is also told in JSON.
  const auto end = std::find(args.begin(), args.end(), "--");
  m_json = std::find_if(args.begin(), end, [](const std::string& arg) {
             return arg == "--json" || arg == "-json" || arg == "-j";
           }) != end;

  CommandParser parser = MakeParser();
  if (!parser.Parse(args))
    return UsageError(parser.Error());
  if (parser.Help()) {
    m_out << kUsage;
    return kExitDone;
  }
  if (parser.Version()) {
    m_out << "jx740-update " JX_VERSION "\n";
    return kExitDone;
  }
  const std::string& command = parser.Command();
  const std::vector<std::string>& words = parser.Words();
  const bool json = parser.IsSet("json");

  if (command == "list") {
    if (!words.empty())
      return UsageError("list takes no arguments");
    return List(ImagePath(parser), json);
  }
  if (command == "info") {
    if (words.size() > 1)
      return UsageError("info takes one firmware file (or none: the built-in image)");
    return Info(words.empty() ? std::nullopt : std::optional<std::string>(words.front()), json);
  }
  if (command == "history") {
    if (!words.empty())
      return UsageError("history takes no arguments (use --since DATE)");
    return History(parser, json);
  }
  // Every other command is handled as flash.
  if (!words.empty())
    return UsageError("flash takes no file argument (use --image FILE)");
  return Flash(parser, json);
}

}  // namespace

const char* UsageText() {
  return kUsage;
}

// A fresh CliRun per call, so the JSON flag of one run never carries over to the next.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& environment) {
  CliRun run(environment);
  return run.Run(args);
}

}  // namespace jx::update
