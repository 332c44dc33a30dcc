// What jx740-update prints: the amplifier list, a firmware file's description, and the
// progress of an update as plain lines, as progress bars redrawn in place on a terminal, or
// as JSON Lines (one object per event, then a summary).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "amplifier_scan.h"
#include "firmware_file.h"
#include "parallel_updater.h"
#include "update_event.h"

namespace jx::cli {

enum class OutputStyle { Plain, Terminal, Json };

// A table with a heading line, or with JSON one object {"amplifiers": [...]}.
void PrintAmplifiers(const std::vector<IdentifiedAmplifier>& amplifiers, bool json,
                     std::ostream& out);
// The file's tags and pages, or (text) nothing: the caller tells the problem on the error
// output. JSON gives one object either way, with "usable" and "problem".
void PrintFirmwareFile(const std::string& path, const FirmwareFile& file, bool json,
                       std::ostream& out);

class ProgressPrinter {
 public:
  ProgressPrinter(OutputStyle style, std::ostream& out) : m_style(style), m_out(out) {}
  void Event(const UpdateEvent& event);
  // The last line (or object): counts by outcome and the exit status.
  void Summary(const FlashSummary& summary, int exitStatus);

 private:
  struct Row {
    std::string link;
    std::string text;
  };
  void Plain(const UpdateEvent& event);
  void Redraw(const UpdateEvent& event);

  OutputStyle m_style;
  std::ostream& m_out;
  std::vector<Row> m_rows;  // terminal: one per amplifier, in the order they were found
  std::size_t m_drawn = 0;  // terminal: rows on the screen below which the cursor stands
};

}  // namespace jx::cli
