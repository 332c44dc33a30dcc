/*
 * Maps each update phase to the name it is given in the program's output.
 */
#include "update_event.h"

namespace jx::update {

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Found:
      return "found";
    case Phase::UpToDate:
      return "up-to-date";
    case Phase::Switching:
      return "switching";
    case Phase::AwaitingBootloader:
      return "awaiting-bootloader";
    case Phase::Identifying:
      return "identifying";
    case Phase::Programming:
      return "programming";
    case Phase::Sealing:
      return "sealing";
    case Phase::AwaitingReturn:
      return "awaiting-return";
    case Phase::Left:
      return "left";
    case Phase::Confirming:
      return "confirming";
    case Phase::Updated:
      return "updated";
    case Phase::Refused:
      return "refused";
    case Phase::Failed:
      return "failed";
  }
  // Reached only for a value that matches no enumerator.
  return "unknown";
}

}  // namespace jx::update
