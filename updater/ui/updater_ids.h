// Identifiers of the updater window's and the firmware page's controls.
#pragma once

namespace jx::ids {

// The updater window.
inline constexpr int kUpdate = 1;
inline constexpr int kClose = 2;
inline constexpr int kProgress = 1003;

// The firmware page.
inline constexpr int kStatusLabel = 1024;
inline constexpr int kStatus = 1025;
inline constexpr int kCheckMark = 1030;
inline constexpr int kAvailableLabel = 1007;
inline constexpr int kAvailable = 1009;
inline constexpr int kDetectedLabel = 1006;
inline constexpr int kDetected = 1008;
inline constexpr int kModelLine = 1027;
inline constexpr int kDateLine = 1028;

}  // namespace jx::ids
