// Identifiers of the controls of the updater window and of its pages. The pages number their
// controls each on their own, so the service pages' identifiers have a namespace each.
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
// Why the firmware file cannot be used; hidden while it can.
inline constexpr int kFileProblem = 1031;
// The amplifier the page shows, by its link name (the template had no such line).
inline constexpr int kAmplifierLabel = 1040;
inline constexpr int kAmplifier = 1041;

// Template identifiers of the sheet's pages.
inline constexpr int kFirmwarePage = 106;
inline constexpr int kTerminalPage = 133;
inline constexpr int kOutputPage = 135;
inline constexpr int kMixerPage = 136;
inline constexpr int kInputPage = 137;
inline constexpr int kSettingsPage = 134;

// The Settings page.
namespace settings {
inline constexpr int kModeless = 1021;
inline constexpr int kReUpdate = 1011;
inline constexpr int kAudible = 1012;
inline constexpr int kBulk = 1013;
inline constexpr int kSharedAccess = 1020;  // never enabled, never stored
inline constexpr int kFirmwareBox = 1016;
inline constexpr int kFirmwareName = 1015;
inline constexpr int kFirmwareBrowse = 1014;
inline constexpr int kCommandBox = 1018;
inline constexpr int kCommandName = 1017;
inline constexpr int kCommandBrowse = 1019;
}  // namespace settings

// The Commands page.
namespace terminal {
inline constexpr int kSend = 1019;
inline constexpr int kReceive = 1018;
inline constexpr int kPresets = 1023;
inline constexpr int kOpen = 1020;
inline constexpr int kSave = 1021;
inline constexpr int kImport = 1029;
inline constexpr int kExecute = 1022;
}  // namespace terminal

}  // namespace jx::ids
