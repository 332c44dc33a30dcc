/*
 * Writes each line to standard error in one write, prefixed by "<N>" when JOURNAL_STREAM was set
 * at the first call.
 */
#include "journal_log.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace jx::daemon {

void Log(Priority priority, std::string_view line) {
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  std::string text;
  if (journal) {
    text = "<" + std::to_string(static_cast<int>(priority)) + ">";
  }
  text.append(line);
  text += '\n';
  std::cerr << text << std::flush;
}

}  // namespace jx::daemon
