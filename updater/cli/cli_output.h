// What jx740-update prints: the amplifier list, a firmware file's description, and the
// progress of an update as plain lines, as progress bars redrawn in place on a terminal, or
// as JSON Lines (one object per event, then a summary).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "amplifier_scan.h"
#include "firmware_file.h"
#include "parallel_updater.h"
#include "printable.h"
#include "table.h"
#include "update_event.h"

namespace jx::update {

enum class OutputStyle { Plain, Terminal, Json };

// Text output passes every text from a device, a file or the command line through Printable
// (printable.h) and prints tables with TableText (table.h); JSON escapes by itself.
using cli::OrDash;
using cli::Printable;
using cli::TableText;

// A fatal error (a usage error, the lock held, an image that cannot be used) as one JSON
// object on `out`: {"event": "error", "error": <kind>, "message": ..., "exitStatus": ...},
// with "file", "problem" and, when it has one, "line" for an image.
void PrintJsonError(const std::string& kind, const std::string& message, int exitStatus,
                    std::ostream& out);
void PrintJsonImageError(const std::string& path, const FirmwareFile& file, int exitStatus,
                         std::ostream& out);

// Where a firmware image came from, as `info` and `list` describe it.
struct ImageSource {
  std::string name;        // the path given, or "the built-in image"
  bool builtIn = false;    // carried in the program
  std::uint64_t size = 0;  // bytes of the file (0 when it could not be read)
  std::string sha256;      // of the file's bytes, as sha256sum prints it; empty when unread
};

// A table with a heading line, or with JSON one object {"amplifiers": [...], "image": {...}}.
// Each amplifier is marked with whether `flash` would update it with `image` (text: the UPDATE
// column and a legend line; JSON: "wouldUpdate").
void PrintAmplifiers(const std::vector<IdentifiedAmplifier>& amplifiers, const ImageSource& source,
                     const FirmwareImage& image, bool json, std::ostream& out);
// The file's tags and pages, with (text) the pages an update writes on each size of
// controller, or (text) nothing: the caller tells the problem on the error output. JSON gives
// one object either way, with "usable" and "problem".
void PrintFirmwareFile(const ImageSource& source, const FirmwareFile& file, bool json,
                       std::ostream& out);

class ProgressPrinter {
 public:
  // `columns` gives the terminal's width at each redraw (it may change); empty: 80.
  ProgressPrinter(OutputStyle style, std::ostream& out, std::function<int()> columns = {})
      : m_style(style), m_out(out), m_columns(std::move(columns)) {}
  void Event(const UpdateEvent& event);
  // The last line (or object): counts by outcome and the exit status. Amplifiers named but
  // not attached count as failed, as they do in the exit status.
  void Summary(const FlashSummary& summary, int exitStatus);
  // The output could not be written (a closed pipe, a hung-up terminal): nothing more is
  // written, and nobody is watching. Any thread.
  bool OutputLost() const { return m_lost.load(); }

 private:
  struct Row {
    std::string link;
    std::string text;       // the phase's line, or its name beside a bar
    bool progress = false;  // pages being written: a bar of page of pages
    int page = 0;
    int pages = 0;
  };
  void Plain(const UpdateEvent& event);
  void Redraw(const UpdateEvent& event);
  // Writes `text` and flushes, unless the output was lost before; notes a failure.
  void Write(const std::string& text);

  OutputStyle m_style;
  std::ostream& m_out;
  std::function<int()> m_columns;
  std::vector<Row> m_rows;  // terminal: one per amplifier, in the order they were found
  std::size_t m_drawn = 0;  // terminal: rows on the screen below which the cursor stands
  std::atomic<bool> m_lost{false};
};

}  // namespace jx::update
