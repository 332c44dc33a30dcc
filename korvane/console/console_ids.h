// The identifiers of the console window's controls and menu commands, and the numbers of the
// events the console is posted.
#pragma once

#include <QEvent>

namespace korvane::ids {

// Strip n (0 to 5) of each column: base + n.
inline constexpr int kInputGroup = 1000;
inline constexpr int kInputFader = 1010;
inline constexpr int kInputLabel = 1020;
inline constexpr int kInputLevel = 1030;
inline constexpr int kInputMute = 1040;
inline constexpr int kOutputGroup = 1050;
inline constexpr int kOutputFader = 1060;
inline constexpr int kOutputLabel = 1070;
inline constexpr int kOutputLevel = 1080;
inline constexpr int kOutputMute = 1090;
// The unit beside each level box.
inline constexpr int kInputUnit = 1140;
inline constexpr int kOutputUnit = 1150;
// Band k (0 to 4): base + k.
inline constexpr int kBandFader = 1100;
inline constexpr int kBandLabel = 1110;
inline constexpr int kBypass = 1120;
inline constexpr int kReset = 1121;
inline constexpr int kLastSent = 1125;
inline constexpr int kLastReceived = 1126;
inline constexpr int kStatus = 1127;
// Below the identity: how many changes the amplifier has not confirmed; hidden at none.
inline constexpr int kUnconfirmedChanges = 1128;
inline constexpr int kFirmwareLabel = 1130;
inline constexpr int kFirmwareValue = 1131;
inline constexpr int kRevisionLabel = 1132;
inline constexpr int kRevisionValue = 1133;

// Menu commands.
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSaveAs = 32773;
inline constexpr int kFileExit = 32774;
inline constexpr int kDeviceListFirst = 34000;  // to 34255
inline constexpr int kMaxDeviceItems = 256;
inline constexpr int kDisconnect = 32790;
inline constexpr int kRescanPorts = 32789;
inline constexpr int kAbout = 32785;

// The about box (template 100) and its controls.
inline constexpr int kAboutTemplate = 100;
inline constexpr int kAboutFirmwareHeading = 1200;
inline constexpr int kAboutVersionLabel = 1201;
inline constexpr int kAboutVersion = 1202;
inline constexpr int kAboutDateLabel = 1203;
inline constexpr int kAboutDate = 1204;
inline constexpr int kAboutRevisionLabel = 1205;
inline constexpr int kAboutRevision = 1206;
inline constexpr int kAboutBuildLabel = 1207;
inline constexpr int kAboutBuildDate = 1208;
inline constexpr int kAboutHardwareHeading = 1211;
inline constexpr int kAboutOk = 1;
inline constexpr int kAboutWidth = 225;  // dialog units
inline constexpr int kAboutHeight = 130;

// The window's client area, in dialog units (below the menu bar).
inline constexpr int kClientWidth = 461;
inline constexpr int kClientHeight = 335;

// Events posted to the console window.
inline constexpr QEvent::Type kRefreshStatusEvent = static_cast<QEvent::Type>(1124);
inline constexpr QEvent::Type kLineReceivedEvent = static_cast<QEvent::Type>(2024);
inline constexpr QEvent::Type kCommandAckedEvent = static_cast<QEvent::Type>(2025);
inline constexpr QEvent::Type kAccessDeniedEvent = static_cast<QEvent::Type>(2026);

}  // namespace korvane::ids
