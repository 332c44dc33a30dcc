// The console program's application object: it owns the link to the amplifiers for the whole
// run (over the bridge library it links), keeps the console window's origin in the per-user
// settings (Orlenta/Korvane, group Settings, XOrigin and YOrigin; 2147483647 means none), and runs
// the console until it closes.
#pragma once

#include <QSettings>
#include <functional>
#include <memory>

#include "link.h"
#include "linked_bridge_api.h"
#include "window_origin.h"

namespace korvane {

class CKorvaneApp {
 public:
  CKorvaneApp() = default;
  ~CKorvaneApp();
  CKorvaneApp(const CKorvaneApp&) = delete;
  CKorvaneApp& operator=(const CKorvaneApp&) = delete;

  // A configuration file the console opens once it has started, as File > Open does (a file
  // that cannot be read shows why, over the console).
  void OpenAtStart(const QString& path) { m_startFile = path; }

  // Reads the stored origin, runs the console modally, and returns when it has closed.
  // `beforeRun` (tests) runs once the console has started, inside its event loop.
  void InitInstance(const std::function<void(class CKorvaneDlg&)>& beforeRun = {});
  // Closes the link, frees the lines still queued and stores the origin. Returns 0.
  int ExitInstance();

  jx::amplifier::Link& GetLink() { return m_link; }
  const WindowOrigin& Origin() const { return m_origin; }

  // The store the origin lives in.
  static std::unique_ptr<QSettings> Settings();

 private:
  WindowOrigin m_origin;
  jx::amplifier::Link m_link{jx::amplifier::LinkedBridgeApi()};
  QString m_startFile;
};

}  // namespace korvane
