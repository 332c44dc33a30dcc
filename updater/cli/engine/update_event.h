// What the command-line updater's engine tells about each amplifier while it updates many at
// once: one event per phase (and per page written), and one record per update attempt for the
// update history.
#pragma once

#include <string>
#include <string_view>

namespace jx::update {

enum class Phase {
  Found,               // the amplifier was found and identified (or found in its bootloader)
  UpToDate,            // it already runs the image's version; nothing is done
  Switching,           // the switch into its bootloader is sent
  AwaitingBootloader,  // waiting for it to come back in its bootloader
  Identifying,         // reading its bootloader's information and checking the image fits
  Programming,         // pages written and checked (page of pages)
  Sealing,             // the validation signature is written and read back
  AwaitingReturn,      // restarted: waiting for it to come back running its application
                       // (after a failed attempt: message says why it failed)
  Left,                // it left the bus before it was done: waiting for it to come back
                       // (after a failed attempt: at which page, and message says why)
  Confirming,          // back in its application: reading the new version
  Updated,             // it runs the image's version
  Refused,             // it runs a newer version than the image's, and older ones were not
                       // allowed: nothing is done (message says so)
  Failed,              // it did not end up to date (message says why)
};

// The phase's name in the program's output ("awaiting-bootloader", ...).
std::string_view PhaseName(Phase phase);

struct UpdateEvent {
  std::string link;
  Phase phase = Phase::Found;
  std::string mode;     // Found: "application" or "bootloader"
  std::string model;    // as found (empty in the bootloader)
  std::string version;  // Found: its version; Updated/Failed: what it runs now, if known
  int page = 0;         // Programming: pages written and checked so far
  int pages = 0;        // Programming, Sealing: pages to write
  // Programming, page 0: the pages to write as ranges ("10-54"), and the controller's
  // signature page when the image holds pages at or past it, which are not written (else 0).
  std::string pageRanges;
  int signaturePage = 0;
  std::string message;  // Failed, Refused: why; AwaitingReturn, Left: why the attempt failed
  int attempt = 0;      // AwaitingReturn, Left: the programming attempt that failed (from 1)
  int atPage = -1;      // Left: the flash page it was being programmed at, when known
};

// One update attempt for the update history (the same items as the window records).
struct AttemptRecord {
  std::string link;
  std::string model;
  std::string versionBefore;
  std::string imageVersion;
  std::string result;      // "updated", "failed", "refused", "switch ignored"
  std::string failedStep;  // "switch", "identify", "check", "program", "return"; empty on success
  std::string message;     // empty on success
};

// Where events and records go. The engine calls it from the amplifiers' threads, one call at
// a time (ParallelUpdater serialises them), so an implementation needs no lock of its own.
class UpdateListener {
 public:
  virtual ~UpdateListener() = default;
  virtual void OnEvent(const UpdateEvent& event) = 0;
  virtual void OnAttempt(const AttemptRecord& record) = 0;
};

}  // namespace jx::update
