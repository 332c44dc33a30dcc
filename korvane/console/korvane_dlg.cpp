#include "korvane_dlg.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <thread>

#include "about_dlg.h"
#include "access_notice.h"
#include "configuration_writer.h"
#include "console_ids.h"
#include "file_dialog.h"
#include "korvane_message.h"
#include "menu_item.h"
#include "safe_save.h"
#include "wait_cursor.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

CKorvaneDlg::CKorvaneDlg(Link& link, WindowOrigin& origin, QWidget* parent,
                         HotPlug::MonitorOpener openMonitor)
    : QDialog(parent), m_link(link), m_origin(origin), m_openMonitor(std::move(openMonitor)) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Korvane Configuration Utility"));
  setWindowIcon(QApplication::windowIcon());

  // Captions sit on the top line of their frames, as the template draws them, so that a
  // strip's controls fit inside its frame.
  setStyleSheet(
      QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                     " margin-top: 0.5em; }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 6px;"
                     " padding: 0 2px; }"));
  m_menuBar = new QMenuBar(this);
  MakeMenus();
  const int menuHeight = m_menuBar->sizeHint().height();
  m_menuBar->setFixedHeight(menuHeight);

  const jxui::DialogUnits units(font());
  // The desk sits in a scroll area that shows it whole, with no bar, wherever it fits.
  m_deskSize = units.ToPixels(QSize(ids::kClientWidth, ids::kClientHeight));
  m_deskArea = new QScrollArea(this);
  m_deskArea->setFrameShape(QFrame::NoFrame);
  m_deskArea->viewport()->setBackgroundRole(QPalette::Window);
  auto* desk = new QWidget;
  desk->setFixedSize(m_deskSize);
  m_view = std::make_unique<ConsoleView>(desk, units, QPoint(0, 0));
  m_deskArea->setWidget(desk);
  m_replies = std::make_unique<ConsoleReplies>(m_link, *m_view, this);
  m_listener = std::make_unique<ConsoleListener>(*m_replies, this);
  m_tracker = new ConfirmationTracker(m_link, *m_view, this);
  m_replies->SetTracker(m_tracker);
  m_controls = new ConsoleControls(*m_tracker, *m_view, this);
  m_deviceMenu = new DeviceMenu(m_connectMenu, m_link, *m_replies);
  MakeFonts();

  FitToScreen();

  // Set before the first scan, so that every close reaches this window.
  m_link.SetListener(m_listener.get());
}

CKorvaneDlg::~CKorvaneDlg() {
  m_hotPlug.reset();
  m_link.SetListener(nullptr);
  // A notice the reader is giving right now finishes under the line lock.
  std::lock_guard lock(m_link.LineLock());
}

void CKorvaneDlg::MakeMenus() {
  QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
  QAction* open = AddMenuItem(file, QStringLiteral("&Open..."), ids::kFileOpen);
  open->setShortcuts(QKeySequence::Open);
  connect(open, &QAction::triggered, this, &CKorvaneDlg::LoadConfiguration);
  QMenu* recent = file->addMenu(QStringLiteral("Recent &Configurations"));
  recent->menuAction()->setObjectName(QStringLiteral("RecentConfigurations"));
  m_recentMenu = new RecentMenu(recent, [this](const QString& path) { LoadFile(path); });
  QAction* saveAs = AddMenuItem(file, QStringLiteral("Save &As..."), ids::kFileSaveAs);
  // Desktops without a key for Save As of their own (Qt's generic and Windows schemes) get
  // the one GNOME and KDE use.
  const QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
  saveAs->setShortcuts(saveAsKeys.isEmpty()
                           ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}
                           : saveAsKeys);
  connect(saveAs, &QAction::triggered, this, &CKorvaneDlg::SaveConfigurationAs);
  file->addSeparator();
  QAction* exit = AddMenuItem(file, QStringLiteral("E&xit"), ids::kFileExit);
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(exit, &QAction::triggered, this, [this] { done(QDialog::Accepted); });

  QMenu* presets = m_menuBar->addMenu(QStringLiteral("&Presets"));
  presets->menuAction()->setObjectName(QStringLiteral("Presets"));
  m_presetsMenu = new PresetsMenu(
      presets, this, [this](const QString& path) { LoadFile(path); },
      [this](const QString& path) { return WriteConfiguration(path); });

  // Its items come with the device menu, which needs the reply handling made below the bar.
  m_connectMenu = m_menuBar->addMenu(QStringLiteral("&Connect"));

  QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
  m_about = AddMenuItem(help, QStringLiteral("&About..."), ids::kAbout);
  connect(m_about, &QAction::triggered, this, &CKorvaneDlg::OpenAbout);
}

void CKorvaneDlg::MakeFonts() {
  const QFont statusFont = jxui::FontOfPoints(font(), 11, QFont::Bold);
  const QFont valueFont = jxui::FontOfPoints(font(), 10, QFont::Normal);
  const QFont labelFont = jxui::FontOfPoints(font(), 10, QFont::Bold);
  m_view->Text(ids::kStatus)->setFont(statusFont);
  m_view->Text(ids::kFirmwareValue)->setFont(valueFont);
  m_view->Text(ids::kRevisionValue)->setFont(valueFont);
  m_view->Text(ids::kFirmwareLabel)->setFont(labelFont);
  m_view->Text(ids::kRevisionLabel)->setFont(labelFont);
}

void CKorvaneDlg::Initialize() {
  OfferDesk();
  m_hotPlug = std::make_unique<HotPlug>(m_link, *m_replies, m_openMonitor);
  {
    jxui::WaitCursor wait;
    m_link.ScanPorts();
    if (m_link.PortCount() > 0) {
      m_replies->ConnectPort(0);
    }
  }
  m_controls->SetStartPositions();
  m_replies->RequestStatusRefresh();
  RestorePosition();
}

void CKorvaneDlg::OpenAbout() {
  CAboutDlg about(m_link.Port(m_link.ConnectedPort()), this);
  about.exec();
}

DeskState CKorvaneDlg::CurrentDesk() const {
  DeskState desk;
  for (int strip = 0; strip < kStrips; ++strip) {
    const auto index = static_cast<size_t>(strip);
    desk.inputs[index] = {m_view->InputFader(strip)->value(),
                          m_view->InputMute(strip)->isChecked()};
    desk.outputs[index] = {m_view->OutputFader(strip)->value(),
                           m_view->OutputMute(strip)->isChecked()};
  }
  desk.bypass = m_view->Bypass()->isChecked();
  for (int band = 0; band < kBands; ++band) {
    desk.bands[static_cast<size_t>(band)] = m_view->BandFader(band)->value();
  }
  return desk;
}

namespace {

// The dialog for configuration files: no proposed name, nothing remembered, "jxcx" added to a
// name typed without an extension. The save dialog does not ask about replacing a file: the
// console asks once the extension is on the name.
QString ChooseConfigurationFile(QWidget* parent, jxui::FileDialogRequest::Mode mode) {
  jxui::FileDialogRequest request;
  request.mode = mode;
  request.filter = QStringLiteral("JX740 Configuration Files (*.jxcx)");
  request.moreFilters = {QStringLiteral("All Files (*)")};
  request.defaultSuffix = QStringLiteral("jxcx");
  request.askBeforeReplacing = false;
  QString path = jxui::ChooseFile(parent, request);
  // Some dialogs (a desktop's own) hand back the name as typed: "saved" opens "saved.jxcx"
  // when there is no file "saved".
  if (mode == jxui::FileDialogRequest::Mode::Open && !path.isEmpty() && !QFileInfo::exists(path) &&
      QFileInfo(path).suffix().isEmpty()) {
    const QString withExtension =
        path + (path.endsWith(QLatin1Char('.')) ? QStringLiteral("jxcx") : QStringLiteral(".jxcx"));
    if (QFileInfo::exists(withExtension)) {
      path = withExtension;
    }
  }
  return path;
}

}  // namespace

void CKorvaneDlg::SaveConfigurationAs() {
  QString path = ChooseConfigurationFile(this, jxui::FileDialogRequest::Mode::Save);
  if (path.isEmpty()) {
    return;
  }
  // The extension goes on before the question, so that "foo" never silently replaces
  // "foo.jxcx".
  const QFileInfo chosen(path);
  if (chosen.suffix().isEmpty()) {
    path += path.endsWith(QLatin1Char('.')) ? QStringLiteral("jxcx") : QStringLiteral(".jxcx");
  }
  const QFileInfo target(path);
  if (target.exists() || target.isSymLink()) {
    const QString question =
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target.fileName());
    if (KorvaneMessage(this, question, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
      return;
    }
  }
  WriteConfiguration(path);
}

bool CKorvaneDlg::WriteConfiguration(const QString& path) {
  if (!jxsave::SaveFileSafely(QFile::encodeName(path).toStdString(),
                              ConfigurationText(CurrentDesk()))
           .saved) {
    KorvaneMessage(this, QStringLiteral("Cannot create file!"));
    return false;
  }
  RecentMenu::Remember(path);
  return true;
}

void CKorvaneDlg::LoadConfiguration() {
  const QString path = ChooseConfigurationFile(this, jxui::FileDialogRequest::Mode::Open);
  if (path.isEmpty()) {
    return;
  }
  LoadFile(path);
}

bool CKorvaneDlg::LoadFile(const QString& path) {
  const QString failure = ApplyConfigurationFile(QFile::encodeName(path).toStdString());
  if (!failure.isEmpty()) {
    KorvaneMessage(this, failure, QMessageBox::NoIcon);
    return false;
  }
  RecentMenu::Remember(path);
  return true;
}

QString CKorvaneDlg::ApplyConfigurationFile(const std::string& path, bool watch) {
  const LoadOutcome outcome = m_reader.ReadFile(path);
  if (outcome != LoadOutcome::kLoaded) {
    return QString::fromStdString(LoadFailureText(outcome));
  }
  // The view's setters send nothing; each setting is sent once here, and marked until the
  // amplifier confirms it. With no port open the link refuses every send and only the
  // controls change.
  ApplyConfiguration(
      m_reader.Staged(), *m_view,
      [this, watch](jx::CommandCode code, char channel, const std::string& argument) {
        const std::optional<std::string_view> value =
            argument.empty() ? std::nullopt : std::optional<std::string_view>(argument);
        const bool answered = m_tracker->Send(code, channel, value);
        if (watch && !(answered && m_link.LastReplyKind() == jx::CommandCode::Echo)) {
          m_tracker->Watch(code, channel, value);
        }
      });
  return {};
}

int CKorvaneDlg::AwaitWatched() {
  // The replies are taken here rather than by the window's event loop, so that no other
  // request of the bus runs inside this one.
  const auto deadline = std::chrono::steady_clock::now() + ConfirmationTracker::kAnswerDeadline;
  m_replies->DrainReceivedLines();
  while (m_tracker->Watched() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
    m_replies->DrainReceivedLines();
  }
  const int unanswered = m_tracker->Watched();
  m_tracker->EndWatch();
  return unanswered;
}

void CKorvaneDlg::OfferDesk() {
  DeskService::Hooks hooks;
  hooks.desk = [this] { return CurrentDesk(); };
  hooks.load = [this](const std::string& path) {
    QString failure = ApplyConfigurationFile(path, true);
    const int unanswered = AwaitWatched();
    if (failure.isEmpty() && unanswered > 0) {
      failure = QStringLiteral("the amplifier did not confirm %1 of the commands").arg(unanswered);
    }
    return failure;
  };
  hooks.save = [this](const std::string& path) {
    const jxsave::SaveOutcome outcome =
        jxsave::SaveFileSafely(path, ConfigurationText(CurrentDesk()));
    return QString::fromStdString(outcome.failure);
  };
  // A change asked for on the bus is marked until the amplifier confirms it, as the
  // operator's own would be.
  hooks.send = [this](jx::CommandCode code, char channel,
                      std::optional<std::string_view> argument) {
    const bool echoed =
        m_tracker->Send(code, channel, argument) && m_link.LastReplyKind() == jx::CommandCode::Echo;
    if (!echoed) {
      m_tracker->Watch(code, channel, argument);
    }
    return echoed;
  };
  hooks.settle = [this] { return AwaitWatched() == 0; };
  m_deskService = new DeskService(m_link, *m_view, std::move(hooks), this);
  m_deskService->Offer();
}

bool CKorvaneDlg::CanPlaceWindows() {
  return QGuiApplication::platformName() != QLatin1String("wayland");
}

void CKorvaneDlg::FitToScreen() {
  // The screen under the window's centre: also where the platform does not report a move
  // to another screen.
  const QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (screen == nullptr) {
    screen = this->screen();
  }
  if (screen == nullptr || screen == m_fittedScreen) {
    return;
  }
  m_fittedScreen = screen;
  FitTo(screen->availableGeometry());
}

void CKorvaneDlg::FitTo(const QRect& available) {
  const QSize whole(m_deskSize.width(), m_deskSize.height() + m_menuBar->height());
  // The title bar and borders, once the window has them.
  const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  const QSize room = available.size().shrunkBy(frame);
  if (whole.width() <= room.width() && whole.height() <= room.height()) {
    m_scrolling = false;
    setFixedSize(whole);
    return;
  }
  m_scrolling = true;
  QSize size = whole.boundedTo(room);
  // A bar for one direction takes room from the other: where the screen has that room, the
  // window takes it, so that only the direction that does not fit scrolls.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  if (size.height() < whole.height()) {
    size.setWidth(std::min(size.width() + bar, std::max(room.width(), size.width())));
  }
  if (size.width() < whole.width()) {
    size.setHeight(std::min(size.height() + bar, std::max(room.height(), size.height())));
  }
  // Resizable, up to the size at which nothing scrolls.
  setMinimumSize(whole.boundedTo(QSize(240, 160)));
  setMaximumSize(whole.grownBy(QMargins(0, 0, bar, bar)));
  resize(size);
}

void CKorvaneDlg::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  FitToScreen();
}

void CKorvaneDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  m_menuBar->setGeometry(0, 0, width(), m_menuBar->height());
  m_deskArea->setGeometry(0, m_menuBar->height(), width(), height() - m_menuBar->height());
}

void CKorvaneDlg::RestorePosition() {
  if (!m_origin.IsSet() || !CanPlaceWindows()) {
    return;
  }
  const QPoint corner(m_origin.x, m_origin.y);
  // A corner on no screen (a monitor since removed) would leave the window out of reach.
  if (QGuiApplication::screenAt(corner) == nullptr) {
    return;
  }
  if (pos() != corner) {
    move(corner);
  }
}

bool CKorvaneDlg::event(QEvent* event) {
  const int type = event->type();
  if (type == ids::kRefreshStatusEvent) {
    m_replies->RefreshDeviceStatus();
    return true;
  }
  if (type == ids::kLineReceivedEvent) {
    m_replies->DrainReceivedLines();
    return true;
  }
  if (type == ids::kCommandAckedEvent) {
    m_replies->ShowLastCommand();
    return true;
  }
  if (type == ids::kAccessDeniedEvent) {
    // Once a run: every scan finds the same amplifiers again until the user has acted.
    if (!m_accessNoticeShown) {
      m_accessNoticeShown = true;
      const auto* denied = static_cast<ConsoleListener::AccessDeniedEvent*>(event);
      KorvaneMessage(this, QString::fromStdString(jxui::AccessNoticeText(denied->Count())),
                     QMessageBox::Information);
    }
    return true;
  }
  return QDialog::event(event);
}

void CKorvaneDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape end the console as File > Exit does; no button is pressed by Enter.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      done(QDialog::Accepted);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CKorvaneDlg::done(int result) {
  if (CanPlaceWindows()) {
    m_origin.x = pos().x();
    m_origin.y = pos().y();
  }
  QDialog::done(result);
}

}  // namespace korvane
