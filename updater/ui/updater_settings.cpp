#include "updater_settings.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

namespace jx {

namespace {

// The text of a value, or nothing when it is missing or the INI reader made a list of it.
bool ValueText(QSettings& store, const char* name, QString& text) {
  const QVariant value = store.value(QLatin1String(name));
  if (!value.isValid() || value.typeId() == QMetaType::QStringList)
    return false;
  text = value.toString();
  return true;
}

// The store kept these as 32-bit numbers: anything that does not fit is of the wrong size.
bool ReadFlag(QSettings& store, const char* name) {
  QString text;
  if (!ValueText(store, name, text))
    return false;
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok, 10);
  return ok && number != 0 && number >= std::numeric_limits<int32_t>::min() &&
         number <= std::numeric_limits<uint32_t>::max();
}

std::string ReadPath(QSettings& store, const char* name) {
  QString text;
  if (!ValueText(store, name, text))
    return {};
  const QByteArray bytes = text.toUtf8();
  if (static_cast<std::size_t>(bytes.size()) > kMaxSettingsPathLength)
    return {};
  return std::string(bytes.constData());  // up to the first NUL
}

}  // namespace

bool UpdaterSettings::AllDefault() const {
  return *this == UpdaterSettings{};
}

std::unique_ptr<QSettings> MachineSettings() {
  auto store =
      std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope,
                                  QStringLiteral("Quillmark"), QStringLiteral("JX740_Updater"));
  // With fallbacks Qt would also read the file in every later $XDG_CONFIG_DIRS folder and the
  // maker-wide Quillmark.ini; one file is what is written, so one file is what is read.
  store->setFallbacksEnabled(false);
  return store;
}

bool CanWriteStore(const QSettings& store) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(store.fileName().toStdString()), error);
  if (error || path.empty())
    return false;
  // The file itself when it is there; else the first existing folder above it, in which the
  // missing ones would be made. A regular file where a folder is needed cannot be written.
  for (bool file = true; !path.empty(); file = false) {
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status)) {
      const bool fits = file ? fs::is_regular_file(status) : fs::is_directory(status);
      return fits && ::access(path.c_str(), W_OK) == 0;
    }
    if (!path.has_relative_path())
      return false;
    path = path.parent_path();
  }
  return false;
}

UpdaterSettings LoadSettings(QSettings& store) {
  UpdaterSettings settings;
  settings.ReUpdate = ReadFlag(store, "ReUpdate");
  settings.AudibleUpdate = ReadFlag(store, "AudibleUpdate");
  settings.BulkUpdate = ReadFlag(store, "BulkUpdate");
  settings.Modeless = ReadFlag(store, "Modeless");
  settings.FirmwareFile = ReadPath(store, "FirmwareFile");
  settings.CommandFile = ReadPath(store, "CommandFile");
  return settings;
}

void SaveSettings(QSettings& store, const UpdaterSettings& settings) {
  const auto flag = [](bool on) { return on ? 1 : 0; };
  store.setValue(QStringLiteral("ReUpdate"), flag(settings.ReUpdate));
  store.setValue(QStringLiteral("AudibleUpdate"), flag(settings.AudibleUpdate));
  store.setValue(QStringLiteral("BulkUpdate"), flag(settings.BulkUpdate));
  store.setValue(QStringLiteral("Modeless"), flag(settings.Modeless));
  store.setValue(QStringLiteral("FirmwareFile"), QString::fromStdString(settings.FirmwareFile));
  store.setValue(QStringLiteral("CommandFile"), QString::fromStdString(settings.CommandFile));
  store.sync();
}

}  // namespace jx
