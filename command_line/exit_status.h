// The exit statuses of the command-line programs, one table for all of them: a script that
// runs jx740-ctl and jx740-update reads the same numbers the same way.
#pragma once

namespace jx::cli {

inline constexpr int kExitDone = 0;         // done: every amplifier asked for is as asked
                                            // (jx740-ctl diff: it agrees with the file)
inline constexpr int kExitFailed = 1;       // failed, or not confirmed by the amplifier
                                            // (jx740-ctl diff: it differs from the file)
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitNoAmplifier = 3;  // no amplifier was found
inline constexpr int kExitLocked = 4;       // another updater (a window) holds the lock
inline constexpr int kExitBadImage = 5;     // the firmware file cannot be used
inline constexpr int kExitStopped = 130;    // stopped at once by a second Ctrl+C (128 + SIGINT)

}  // namespace jx::cli
