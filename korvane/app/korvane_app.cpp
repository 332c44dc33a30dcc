/*
 * Runs the console: it reads the stored window origin when windows can be placed, and runs the
 * console dialog modally, with the start file and the test hook posted into its event loop. On
 * exit it closes the link, empties the line queue and writes back each origin that is set.
 */
#include "korvane_app.h"

#include <QTimer>
#include <cstdint>

#include "console_settings.h"
#include "korvane_dlg.h"

namespace korvane {

namespace {

constexpr const char* kXOrigin = "Settings/XOrigin";
constexpr const char* kYOrigin = "Settings/YOrigin";

// A stored value, or `fallback` when it is missing or not a 32-bit integer.
int32_t ReadOrigin(QSettings& settings, const char* key, int32_t fallback) {
  bool ok = false;
  const qlonglong value = settings.value(key, fallback).toLongLong(&ok);
  // A missing key gives the fallback; a non-number or a value such as 5000000000 also falls back.
  if (!ok || value < INT32_MIN || value > INT32_MAX) {
    return fallback;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

CKorvaneApp::~CKorvaneApp() = default;

std::unique_ptr<QSettings> CKorvaneApp::Settings() {
  return ConsoleSettings();
}

void CKorvaneApp::InitInstance(const std::function<void(CKorvaneDlg&)>& beforeRun) {
  if (CKorvaneDlg::CanPlaceWindows()) {
    const auto settings = Settings();
    m_origin.x = ReadOrigin(*settings, kXOrigin, m_origin.x);
    m_origin.y = ReadOrigin(*settings, kYOrigin, m_origin.y);
  }
  CKorvaneDlg console(m_link, m_origin);
  console.Initialize();
  // Once the window is up, so that a message about the file stands over it.
  if (!m_startFile.isEmpty()) {
    // A zero-delay timer with the console as context runs once exec has started its loop; the
    // console outlives it because exec returns only when the console closes.
    QTimer::singleShot(0, &console, [&console, this] { console.LoadFile(m_startFile); });
  }
  if (beforeRun) {
    QTimer::singleShot(0, &console, [&console, &beforeRun] { beforeRun(console); });
  }
  console.exec();
}

int CKorvaneApp::ExitInstance() {
  m_link.ClosePort();
  // Takes lines until the queue yields none.
  while (m_link.TakeLine()) {
  }
  if (CKorvaneDlg::CanPlaceWindows()) {
    const auto settings = Settings();
    // An origin still at kNone is not written, so the stored value stays as it was.
    if (m_origin.x != WindowOrigin::kNone) {
      settings->setValue(kXOrigin, m_origin.x);
    }
    if (m_origin.y != WindowOrigin::kNone) {
      settings->setValue(kYOrigin, m_origin.y);
    }
    settings->sync();
  }
  return 0;
}

}  // namespace korvane
