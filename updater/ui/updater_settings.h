// The updater's six options and the machine-wide store that keeps them from one run to the
// next. The Settings page owns the in-memory copy; the update workflow reads that copy.
#pragma once

#include <QSettings>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace jx {

// Longest path kept, in bytes of its UTF-8 form; a longer stored path reads as empty.
inline constexpr std::size_t kMaxSettingsPathLength = 383;

struct UpdaterSettings {
  bool ReUpdate = false;       // offer Update even when the versions are equal
  bool AudibleUpdate = false;  // a refresh that finds the amplifier up to date plays a sound
  bool BulkUpdate = false;     // a refresh starts the update by itself
  bool Modeless = false;       // off: the updater window stays above all other windows
  std::string FirmwareFile;    // custom Intel HEX image; empty: the built-in one
  std::string CommandFile;     // custom initialization script; empty: none

  // Four flags off and both paths empty: the state in which the window first opens with
  // its Commands and Settings pages hidden.
  bool AllDefault() const;

  bool operator==(const UpdaterSettings&) const = default;
};

// The machine-wide store: INI format, system scope, "Quillmark/JX740_Updater", and that one
// file only (fallbacks off). On Linux (Qt 6.4) the file is Quillmark/JX740_Updater.ini in the
// first folder named by $XDG_CONFIG_DIRS, or in /etc/xdg when that variable is unset or empty;
// a relative entry is taken from the current directory. Qt looks at the variable each time a
// store is made, unless QSettings::setPath has fixed the system-scope INI path for the
// process. Writing needs the rights to that folder, as the machine-wide store always did.
std::unique_ptr<QSettings> MachineSettings();

// Whether `store` could be written, found out without writing: its file when it exists, else
// the nearest folder above it that exists. QSettings::isWritable creates the store's missing
// folders to find out, which would leave an empty /etc/xdg/Quillmark behind every run as root
// (and after the package is purged) though no setting was ever changed.
bool CanWriteStore(const QSettings& store);

// Opens the store the options are read from and written to (the program's: MachineSettings).
// A fresh one each time, so that each write finds out whether it was kept.
using SettingsStoreFactory = std::function<std::unique_ptr<QSettings>()>;

// Reads the six values, named as the fields, from the top level of `store` (no group).
// A missing, empty or unreadable value gives the field's default, without a message:
// - a flag is on when its value is a decimal whole number other than 0 that fits in 32 bits,
//   signed or not (-2147483648 to 4294967295; "-1" is on). "abc", "0x1", "" and any number
//   outside that range read as off, as a value of the wrong size always did;
// - a path whose UTF-8 form is longer than kMaxSettingsPathLength bytes reads as empty;
//   otherwise it is the text up to its first NUL.
// A value that the INI reader splits into a list (an unquoted comma) counts as unreadable;
// SaveSettings quotes such text, so a path holding a comma must be written in quotes by hand.
UpdaterSettings LoadSettings(QSettings& store);

// Writes all six values in the order ReUpdate, AudibleUpdate, BulkUpdate, Modeless (each 1 or
// 0), FirmwareFile, CommandFile, and syncs the store. A store that cannot be written keeps
// nothing and says nothing (QSettings::status tells); the caller's copy holds for the run.
void SaveSettings(QSettings& store, const UpdaterSettings& settings);

}  // namespace jx
