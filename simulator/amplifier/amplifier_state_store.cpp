/*
 * Keeps each amplifier as three files in one directory: NAME.flash holds the raw bytes,
 * NAME.identity holds key=value lines, and NAME.settings holds set-command lines that
 * ApplicationMode both writes and parses. Before anything is read, the constructor checks that the
 * path is a real directory owned by the current user and not writable by group or others. Load
 * reads all three files with size limits and refuses symlinks; Save writes each one through a
 * temporary file renamed into place.
 */
#include "amplifier_state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "application_mode.h"
#include "device_strings.h"

namespace jxsim {

namespace {

// Limit for the identity and settings text files; the flash file is limited by FlashMemory::kSize
// instead.
constexpr std::uintmax_t kMaxTextFile = 64 * 1024;

bool ReadFile(const std::filesystem::path& path, std::uintmax_t limit, std::string* content,
              std::string* error) {
  std::error_code ec;
  // Symlinks are refused before the regular-file check, which would follow them; an error in
  // either query also fails here.
  if (std::filesystem::is_symlink(path, ec) || !std::filesystem::is_regular_file(path, ec)) {
    *error = path.string() + " is missing or not a regular file";
    return false;
  }
  // ec is checked too, so a failed size query fails here.
  if (std::filesystem::file_size(path, ec) > limit || ec) {
    *error = path.string() + " has the wrong size";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The input stream's state is checked after the copy, so a file that could not be opened fails
  // here.
  if (!in) {
    *error = "cannot read " + path.string();
    return false;
  }
  *content = text.str();
  return true;
}

// Splits at newlines and drops empty lines, so blank lines and a missing final newline make no
// difference; a carriage return stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

AmplifierStateStore::AmplifierStateStore(std::filesystem::path directory)
    : m_directory(std::move(directory)) {
  // An existing path is accepted here and checked below; any other mkdir error throws with the
  // system message.
  if (::mkdir(m_directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create state directory " + m_directory.string() + ": " +
                             std::strerror(errno));
  }
  // Another user who could write here could plant the flash and identity we load.
  struct stat info {};
  // lstat, not stat, so a symlink standing in for the directory is refused.
  if (::lstat(m_directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error(m_directory.string() + " is not a directory");
  }
  // Group- or world-writable bits fail as well, even when the owner matches.
  if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("state directory " + m_directory.string() +
                             " must be owned by you and not writable by others");
  }
}

bool AmplifierStateStore::Exists(const std::string& name) const {
  // Only the identity and flash files are checked.
  std::error_code ec;
  return std::filesystem::exists(m_directory / (name + ".identity"), ec) &&
         std::filesystem::exists(m_directory / (name + ".flash"), ec);
}

std::vector<std::string> AmplifierStateStore::Names() const {
  std::vector<std::string> names;
  std::error_code ec;
  // When the directory cannot be opened, the iterator is empty and the list comes back empty
  // instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(m_directory, ec)) {
    const std::filesystem::path path = entry.path();
    // Names that IsValidDeviceName rejects are skipped even when their files exist.
    if (path.extension() == ".identity" && IsValidDeviceName(path.stem().string()) &&
        Exists(path.stem().string())) {
      names.push_back(path.stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool AmplifierStateStore::Load(const std::string& name, StoredAmplifier* out,
                               std::string* error) const {
  std::string ignored;
  // A null error pointer writes into a local, so the steps below need no null checks.
  std::string& reason = error ? *error : ignored;
  std::string flash;
  std::string identityText;
  std::string settingsText;
  // Reads flash, then identity, then settings; the first failure keeps its reason and stops the
  // load.
  if (!ReadFile(m_directory / (name + ".flash"), FlashMemory::kSize, &flash, &reason) ||
      !ReadFile(m_directory / (name + ".identity"), kMaxTextFile, &identityText, &reason) ||
      !ReadFile(m_directory / (name + ".settings"), kMaxTextFile, &settingsText, &reason)) {
    return false;
  }
  // A false from Assign is reported as a wrong size; ReadFile only capped the size from above.
  if (!out->flash.Assign(std::vector<uint8_t>(flash.begin(), flash.end()))) {
    reason = "stored flash of " + name + " has the wrong size";
    return false;
  }
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(identityText)) {
    // Splits at the first '=', so values may contain '='. A later duplicate key overwrites an
    // earlier one, and lines without '=' are ignored.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  AmplifierIdentity& identity = out->identity;
  // Missing keys read as empty strings through operator[], so an incomplete file yields empty
  // fields rather than the struct's defaults.
  identity.model = fields["model"];
  identity.hardwareModel = fields["hardware_model"];
  identity.hardwareRevision = fields["hardware_revision"];
  // Base 0 accepts the 0x form that Save writes; unparsable text gives 0, and values above 255 are
  // cut down to a byte by the cast.
  identity.deviceCode =
      static_cast<uint8_t>(std::strtoul(fields["device_code"].c_str(), nullptr, 0));
  identity.legacy = fields["legacy"] == "1";
  identity.vendorId = fields["vendor_id"];
  identity.productId = fields["product_id"];
  identity.link = fields["link"];
  // The key's presence, even with an empty value, sets an override; when it is absent the field is
  // left untouched.
  if (fields.count("serial_override") != 0) {
    identity.serialOverride = fields["serial_override"];
  }
  // Anything but 0, a missing key included, counts as plugged.
  out->plugged = fields["plugged"] != "0";
  // Starts from the defaults, so fields the script does not mention keep default values; one
  // unreadable line rejects the whole load.
  out->powerOn = DefaultSettings();
  if (!ApplicationMode::ApplyScript(Lines(settingsText), out->powerOn)) {
    reason = "stored settings of " + name + " are not readable";
    return false;
  }
  return true;
}

bool AmplifierStateStore::Save(const std::string& name, const StoredAmplifier& amplifier,
                               std::string* error) const {
  const AmplifierIdentity& identity = amplifier.identity;
  std::ostringstream text;
  // Written in hex with 0x so that Load's base-0 parse reads it back; std::dec restores decimal
  // for the numbers that follow.
  text << "model=" << identity.model << "\n"
       << "hardware_model=" << identity.hardwareModel << "\n"
       << "hardware_revision=" << identity.hardwareRevision << "\n"
       << "device_code=0x" << std::hex << static_cast<unsigned>(identity.deviceCode) << std::dec
       << "\n"
       << "legacy=" << (identity.legacy ? 1 : 0) << "\n"
       << "vendor_id=" << identity.vendorId << "\n"
       << "product_id=" << identity.productId << "\n"
       << "link=" << identity.link << "\n"
       << "plugged=" << (amplifier.plugged ? 1 : 0) << "\n";
  // Written only when set; Load tells an override from none by whether the key is present.
  if (identity.serialOverride) {
    text << "serial_override=" << *identity.serialOverride << "\n";
  }
  std::string settings;
  for (const std::string& line : ApplicationMode::SettingsScript(amplifier.powerOn)) {
    settings += line;
  }
  const std::vector<uint8_t>& flash = amplifier.flash.Bytes();
  // Flash first, identity last, each replaced on its own, and a failure stops the rest. Exists and
  // Names need the identity file, so on a first save a name shows up only after its other files
  // are written.
  return WriteFile(m_directory / (name + ".flash"), std::string(flash.begin(), flash.end()),
                   error) &&
         WriteFile(m_directory / (name + ".settings"), settings, error) &&
         WriteFile(m_directory / (name + ".identity"), text.str(), error);
}

bool AmplifierStateStore::WriteFile(const std::filesystem::path& path, const std::string& content,
                                    std::string* error) const {
  // The temporary file sits beside the target, so the rename stays within one directory and
  // replaces the target in one step.
  const std::filesystem::path temporary = path.string() + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  std::size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // Interrupted writes are retried, and a write of zero bytes counts as failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      written += static_cast<std::size_t>(n);
  }
  // An error from close counts as a failed write.
  if (fd >= 0 && ::close(fd) != 0)
    ok = false;
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0)
    ok = false;
  // On any failure the temporary file is removed, and the target was not renamed over, so it keeps
  // its earlier content.
  if (!ok) {
    if (error)
      *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace jxsim
