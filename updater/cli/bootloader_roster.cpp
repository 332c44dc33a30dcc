/*
 * Prepare and Mark do all the string work (shell quoting, JSON escaping) in advance into fixed
 * Text buffers. WriteSummary, called from a signal handler, then only copies bytes and calls
 * write(). Mark fills a slot and publishes it with a release store of m_used, so WriteSummary's
 * acquire load sees only slots whose texts are complete. Writer gathers each block of output in
 * one static buffer and flushes it to its descriptor.
 */
#include "bootloader_roster.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cli_output.h"

namespace jx::update {

namespace {

// `word` as one word for a POSIX shell: as it is when it holds nothing the shell reads
// specially, else in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word is not plain, so it becomes ''. For example "a b" becomes 'a b', and "it's"
  // becomes 'it'\''s'.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("._-/:=+,@%", c) != nullptr;
  });
  if (plain)
    return word;
  std::string quoted = "'";
  for (const char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text) {
  // Qt does the escaping: a one-element array serialises as ["..."], and dropping the first and
  // last characters leaves the quoted string. For example, a"b gives ["a\"b"], which gives "a\"b".
  const QJsonArray array{QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))};
  const std::string json = QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
  return json.substr(1, json.size() - 2);
}

// The inside of `text` as a JSON string.
std::string JsonInside(const std::string& text) {
  const std::string json = JsonString(text);
  // Drops the quotes as well, so the text can be spliced into a larger JSON string.
  return json.substr(1, json.size() - 2);
}

// Assembled in static storage (a handler's stack may be small) and written in one write()
// each, so that the JSON object is not split among other output.
class Writer {
 public:
  void Add(const char* text, std::size_t size) {
    // Text beyond the buffer's end is dropped rather than written past it.
    const std::size_t room = sizeof m_buffer - m_size;
    const std::size_t taken = size < room ? size : room;
    std::memcpy(m_buffer + m_size, text, taken);
    m_size += taken;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void Flush(int fd) {
    std::size_t done = 0;
    while (done < m_size) {
      const ssize_t written = ::write(fd, m_buffer + done, m_size - done);
      // On a failed write the rest of the block is lost. The size is still reset, so the next
      // block starts empty.
      if (written <= 0)
        break;
      done += static_cast<std::size_t>(written);
    }
    m_size = 0;
  }

 private:
  // Static, so it stays off the handler's stack. Every Writer shares this one buffer.
  static char m_buffer[1 << 17];
  std::size_t m_size = 0;
};

char Writer::m_buffer[1 << 17];

}  // namespace

void BootloaderRoster::Text::Set(const std::string& text) {
  // Text longer than kText (600 bytes) is cut at that length.
  size = std::min(text.size(), bytes.size());
  std::memcpy(bytes.data(), text.data(), size);
}

void BootloaderRoster::Prepare(const std::string& program, const std::string& imageFile,
                               bool json) {
  std::string command = ShellWord(Printable(program)) + " flash";
  if (!imageFile.empty()) {
    std::error_code error;
    // An absolute path keeps the command usable from another directory. If it cannot be made
    // absolute, the path is used as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(imageFile, error);
    command += " --image " + ShellWord(Printable(error ? imageFile : absolute.string()));
  }
  m_command.Set(command);
  m_jsonCommand.Set(JsonInside(command));
  m_json = json;
}

void BootloaderRoster::Mark(const std::string& link, bool inBootloader) {
  // Pairs with the release store below, so every slot counted here is fully written.
  const std::size_t used = m_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    // A known link only has its flag changed; its texts were written once and stay as they are.
    if (m_slots[i].link == link) {
      m_slots[i].inBootloader.store(inBootloader);
      return;
    }
  }
  // A link that is unknown and not in its bootloader needs no slot.
  if (!inBootloader)
    return;
  // All 64 slots are in use: the link is not kept, and the summary will say that some were left
  // out.
  if (used == kSlots) {
    m_overflow.store(true);
    return;
  }
  Slot& slot = m_slots[used];
  slot.link = link;
  slot.shown.Set(Printable(link));
  const std::string device = " --device " + ShellWord(Printable(link));
  slot.device.Set(device);
  slot.jsonName.Set(JsonString(link));
  slot.jsonDevice.Set(JsonInside(device));
  slot.inBootloader.store(true);
  // Published only after every field of the slot is written, so a handler reading m_used never
  // sees half a slot.
  m_used.store(used + 1, std::memory_order_release);
}

void BootloaderRoster::WriteSummary(int out, int err) const {
  const std::size_t used = m_used.load(std::memory_order_acquire);
  std::size_t left = 0;
  // Counts the amplifiers still marked as in their bootloader; this count chooses between the two
  // texts below.
  for (std::size_t i = 0; i < used; ++i)
    left += m_slots[i].inBootloader.load() ? 1 : 0;
  const auto add = [](Writer& writer, const Text& text) {
    writer.Add(text.bytes.data(), text.size);
  };
  Writer writer;
  // The finishing command: the program, then a --device for each amplifier left.
  const auto addCommand = [&](const Text& command, Text Slot::*device) {
    add(writer, command);
    for (std::size_t i = 0; i < used; ++i) {
      if (m_slots[i].inBootloader.load())
        add(writer, m_slots[i].*device);
    }
  };
  // With overflow the list branch is taken even when no named amplifier is left, because unnamed
  // ones may be.
  if (left == 0 && !m_overflow.load()) {
    writer.Add("jx740-update: stopped at once; no amplifier was left in its bootloader.\n");
  } else {
    writer.Add("jx740-update: stopped at once; left in the bootloader, waiting for an update:\n");
    for (std::size_t i = 0; i < used; ++i) {
      if (!m_slots[i].inBootloader.load())
        continue;
      writer.Add("  ");
      add(writer, m_slots[i].shown);
      writer.Add("\n");
    }
    if (m_overflow.load())
      writer.Add("  (and more, not named here: `jx740-update list` shows them all)\n");
    writer.Add("Finish the update with:\n  ");
    addCommand(m_command, &Slot::device);
    writer.Add("\n");
  }
  writer.Flush(err);
  if (!m_json)
    return;
  writer.Add("{\"event\":\"stopped\",\"bootloader\":[");
  bool first = true;
  for (std::size_t i = 0; i < used; ++i) {
    if (!m_slots[i].inBootloader.load())
      continue;
    if (!first)
      writer.Add(",");
    first = false;
    add(writer, m_slots[i].jsonName);
  }
  writer.Add("],\"command\":\"");
  // When no named amplifier is left, the JSON command stays the empty string.
  if (left > 0)
    addCommand(m_jsonCommand, &Slot::jsonDevice);
  // 130 is the same exit status the program ends with after a stop at once.
  writer.Add("\",\"exitStatus\":130}\n");
  writer.Flush(out);
}

}  // namespace jx::update
