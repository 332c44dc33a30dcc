// The console window: a fixed-size mixing desk bound to at most one amplifier. It owns its
// controls (ConsoleView), what flows in from the amplifier (ConsoleReplies) and what the
// operator's moves send (ConsoleControls); the application owns the link. On a screen too
// small for the desk (a large scale factor, a laptop), the window shrinks to the screen and
// the desk scrolls in it, laid out as ever.
#pragma once

#include <QDialog>
#include <QFont>
#include <QMenuBar>
#include <QScrollArea>
#include <memory>
#include <string>

#include "configuration_reader.h"
#include "console_controls.h"
#include "console_listener.h"
#include "console_replies.h"
#include "console_view.h"
#include "desk_service.h"
#include "device_menu.h"
#include "hot_plug.h"
#include "link.h"
#include "presets_menu.h"
#include "recent_menu.h"
#include "window_origin.h"

namespace korvane {

class CKorvaneDlg : public QDialog {
  Q_OBJECT

 public:
  // `origin` is read to place the window and written when it closes. Becomes the link's
  // listener at once, and stops being it when destroyed. `openMonitor` opens the device
  // monitor that the window follows from its start-up to its end.
  CKorvaneDlg(jx::amplifier::Link& link, WindowOrigin& origin, QWidget* parent = nullptr,
              HotPlug::MonitorOpener openMonitor = &SI_OpenMonitor);
  ~CKorvaneDlg() override;

  // The start-up: opens the device monitor, scans (wait cursor), connects to the first
  // amplifier found, sets the start positions, requests a refresh and restores the stored
  // position.
  void Initialize();

  // Help > About: the about box, modal over the console, for the amplifier connected now.
  void OpenAbout();

  // File > Open: the open dialog, then the file read; a file that reads whole is applied to
  // the controls and sent to the amplifier, any other shows why and changes nothing.
  void LoadConfiguration();
  // Reads `path` and applies it as File > Open does (also for a preset or a recent file);
  // false when it could not be read, which has been shown.
  bool LoadFile(const QString& path);
  // File > Save As: the save dialog ("jxcx" added to a name without an extension, then the
  // question whether to replace an existing file), then WriteConfiguration.
  void SaveConfigurationAs();
  // Reads the file at `path` (the file name's bytes) and applies it as Open does, without
  // dialogs: empty when it was applied, else the message Open shows. `watch`: the commands
  // the amplifier did not echo within the link's wait are watched (see AwaitWatched).
  QString ApplyConfigurationFile(const std::string& path, bool watch = false);
  // Waits, up to the tracker's deadline, for the watched commands' late answers, taking the
  // replies as they come; returns how many stay unanswered, and forgets them.
  int AwaitWatched();
  // Saves the controls as they stand to `path`; a failure shows "Cannot create file!". A file
  // saved or loaded becomes the newest of the recent configurations.
  bool WriteConfiguration(const QString& path);
  // The controls as a configuration file holds them.
  jx::desk::DeskState CurrentDesk() const;

  ConsoleView& View() { return *m_view; }
  ConsoleReplies& Replies() { return *m_replies; }
  ConsoleControls& Controls() { return *m_controls; }
  ConfirmationTracker& Tracker() { return *m_tracker; }
  QMenuBar* MenuBar() const { return m_menuBar; }
  QMenu* ConnectMenu() const { return m_connectMenu; }
  DeviceMenu& Devices() { return *m_deviceMenu; }
  PresetsMenu& Presets() { return *m_presetsMenu; }
  QAction* AboutAction() const { return m_about; }
  // Null before Initialize.
  HotPlug* DeviceWatch() { return m_hotPlug.get(); }

  // Whether the desktop lets a program read and place its windows.
  static bool CanPlaceWindows();

  // Sizes the window for a screen whose free area (without panels) is `available`: the whole
  // desk at its fixed size when it fits there, else a resizable window no larger than that
  // area, in which the desk scrolls. Done for the window's screen at start and whenever the
  // window moves to another screen.
  void FitTo(const QRect& available);
  // Whether the desk is scrolling in a window smaller than itself.
  bool Scrolling() const { return m_scrolling; }
  QScrollArea* DeskArea() const { return m_deskArea; }

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void MakeMenus();
  void MakeFonts();
  void RestorePosition();
  // FitTo for the screen the window stands on, when that is another than the last one.
  void FitToScreen();
  // Offers the desk on the session bus for jx740-ctl (DeskService).
  void OfferDesk();

  jx::amplifier::Link& m_link;
  WindowOrigin& m_origin;
  HotPlug::MonitorOpener m_openMonitor;
  QMenuBar* m_menuBar = nullptr;
  QScrollArea* m_deskArea = nullptr;
  QSize m_deskSize;  // the template's client area
  const QScreen* m_fittedScreen = nullptr;
  bool m_scrolling = false;
  QMenu* m_connectMenu = nullptr;
  QAction* m_about = nullptr;
  std::unique_ptr<ConsoleView> m_view;
  std::unique_ptr<ConsoleReplies> m_replies;
  std::unique_ptr<ConsoleListener> m_listener;
  ConfirmationTracker* m_tracker = nullptr;
  ConsoleControls* m_controls = nullptr;
  DeviceMenu* m_deviceMenu = nullptr;
  PresetsMenu* m_presetsMenu = nullptr;
  RecentMenu* m_recentMenu = nullptr;
  std::unique_ptr<HotPlug> m_hotPlug;
  jx::desk::ConfigurationReader m_reader;
  bool m_accessNoticeShown = false;
  DeskService* m_deskService = nullptr;
};

}  // namespace korvane
