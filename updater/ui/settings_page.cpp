/*
 * Implements the Settings page: a control template, two file-group descriptions and the handlers
 * that keep the controls, the in-memory `UpdaterSettings` and the store in step. The constructor
 * loads the store into `m_settings`; `OnInitPage` later builds the controls, probes the store,
 * wires each control and fills it. Every user change goes through `Changed`, which calls
 * `SaveSettings` (four boxes into the flags, then all values to the store) and then asks the
 * updater window to refresh. The two file paths are reached only through each `FileGroup`'s member
 * pointer, and `SyncFileGroup` keeps each group's box, label and browse button matching its path.
 */
#include "settings_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>

#include "file_dialog.h"
#include "jx740_dlg.h"
#include "message_box.h"
#include "updater_ids.h"

namespace jx {

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;
namespace sid = ids::settings;

// Each file check box starts 3 units above its frame (86 against 89, 122 against 119), so it sits
// across the frame's top edge; `OnInitPage` cuts that overlap out of the frame.
const ControlTemplate kSettingsPage[] = {
    {sid::kModeless, ControlKind::CheckBox, "Use modeless dialogs", 8, 9, 172, 14},
    {sid::kReUpdate, ControlKind::CheckBox, "Allow re-updating to same version", 8, 23, 172, 14},
    {sid::kAudible, ControlKind::CheckBox, "Audible up-to-date indication", 8, 37, 172, 14},
    {sid::kBulk, ControlKind::CheckBox, "Bulk / Auto-update mode", 8, 52, 172, 14},
    {sid::kSharedAccess, ControlKind::CheckBox, "Shared access to JX740 device", 8, 67, 172, 14,
     jxui::kDisabled},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 12, 89, 193, 25},
    {sid::kFirmwareBox, ControlKind::CheckBox, "Use custom firmware file", 8, 86, 90, 14},
    {sid::kFirmwareName, ControlKind::Text, "JX740.hex", 16, 100, 165, 11,
     jxui::kAlignLeft | jxui::kDisabled, nullptr, "Custom firmware file"},
    {sid::kFirmwareBrowse, ControlKind::PushButton, "...", 177, 96, 24, 15, 0,
     "Choose the custom firmware file"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 12, 122, 193, 25},
    {sid::kCommandBox, ControlKind::CheckBox, "Use custom initialization file", 8, 119, 99, 14},
    {sid::kCommandName, ControlKind::Text, "RV120.txt", 16, 133, 165, 11,
     jxui::kAlignLeft | jxui::kDisabled, nullptr, "Custom initialization file"},
    {sid::kCommandBrowse, ControlKind::PushButton, "...", 177, 129, 24, 15, 0,
     "Choose the custom initialization file"},
};

// Below the initialization group, where the page has room for one short line.
constexpr QRect kStoreNoticeRect{8, 148, 197, 10};

// Shown in a group's label when its path is empty.
const char* const kDefaults = "(Defaults)";

}  // namespace

// Binds the firmware controls to `UpdaterSettings::FirmwareFile`, so the shared handlers edit the
// right path.
const CJX740PropPageSettings::FileGroup CJX740PropPageSettings::kFirmwareGroup = {
    sid::kFirmwareBox,
    sid::kFirmwareName,
    sid::kFirmwareBrowse,
    &UpdaterSettings::FirmwareFile,
    "Custom Firmware File",
    "Hex Files (*.hex)",
    "hex"};
const CJX740PropPageSettings::FileGroup CJX740PropPageSettings::kCommandGroup = {
    sid::kCommandBox,
    sid::kCommandName,
    sid::kCommandBrowse,
    &UpdaterSettings::CommandFile,
    "Custom Initialization File",
    "Text Files (*.txt)",
    "txt"};

CJX740PropPageSettings::CJX740PropPageSettings(SettingsStoreFactory openStore)
    : PropertyPage(ids::kSettingsPage, QStringLiteral("Settings"), kSettingsPage, kServicePageSize),
      m_openStore(std::move(openStore)) {
  // No window exists yet, so `ShowSettings` returns at once here; `OnInitPage` fills the controls
  // later.
  LoadSettings();
}

void CJX740PropPageSettings::LoadSettings() {
  // Without a factory, `m_settings` keeps the values it already holds. A store is opened for each
  // call and closed at the end of this scope.
  if (m_openStore) {
    const std::unique_ptr<QSettings> store = m_openStore();
    m_settings = ::jx::LoadSettings(*store);
  }
  ShowSettings();
}

void CJX740PropPageSettings::OnInitPage() {
  // Parented to the page window, so it is destroyed with that window.
  m_storeNotice = new QLabel(Window());
  m_storeNotice->setTextFormat(Qt::PlainText);
  m_storeNotice->setWordWrap(false);
  m_storeNotice->setText(QStringLiteral("Not stored: kept until the updater closes."));
  m_storeNotice->setToolTip(
      QStringLiteral("This user cannot write the machine-wide settings "
                     "store, so changes made here hold for this run only."));
  m_storeNotice->setAccessibleName(QStringLiteral("Settings store"));
  m_storeNotice->setGeometry(jxui::DialogUnits(Window()->font()).ToPixels(kStoreNoticeRect));
  // Probed only while still believed writable: once a failed save has cleared the flag, it stays
  // cleared for this page object.
  if (m_openStore && m_storeWritable) {
    m_storeWritable = ::jx::CanWriteStore(*m_openStore());
  }
  ShowStoreNotice();

  // These four boxes only save and refresh; the two file boxes go through `OnFileBoxClicked`
  // instead.
  for (const int id : {sid::kModeless, sid::kReUpdate, sid::kAudible, sid::kBulk}) {
    connect(As<QCheckBox>(id), &QCheckBox::clicked, this, [this] { Changed(); });
  }
  connect(As<QCheckBox>(sid::kFirmwareBox), &QCheckBox::clicked, this,
          [this] { OnFileBoxClicked(kFirmwareGroup); });
  connect(As<QCheckBox>(sid::kCommandBox), &QCheckBox::clicked, this,
          [this] { OnFileBoxClicked(kCommandGroup); });
  connect(As<QPushButton>(sid::kFirmwareBrowse), &QPushButton::clicked, this,
          [this] { Browse(kFirmwareGroup); });
  connect(As<QPushButton>(sid::kCommandBrowse), &QPushButton::clicked, this,
          [this] { Browse(kCommandGroup); });
  // The check boxes of the two groups sit on their frames' top edges, as captions do: each is
  // as wide as its text needs in this font, and its frame leaves a gap for it.
  for (const int id : {sid::kFirmwareBox, sid::kCommandBox}) {
    QWidget* box = Control(id);
    // Only ever widened: in a larger font, for example, the text may need more than the template's
    // 90 or 99 units.
    box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    for (auto* frame : Window()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
      const QRect overlap = frame->geometry().intersected(box->geometry());
      if (!overlap.isEmpty()) {
        // The geometries are in parent coordinates and the mask is in the frame's own, so the
        // overlap is moved by the frame's position before it is cut out.
        frame->setMask(QRegion(frame->rect()) - QRegion(overlap.translated(-frame->pos())));
      }
    }
  }
  // The window now exists, so this fills the controls from `m_settings`.
  ShowSettings();
}

void CJX740PropPageSettings::ShowStoreNotice() {
  // Null until `OnInitPage` has made the label.
  if (m_storeNotice != nullptr) {
    m_storeNotice->setVisible(!m_storeWritable);
  }
}

void CJX740PropPageSettings::ShowSettings() {
  if (Window() == nullptr) {
    return;
  }
  As<QCheckBox>(sid::kReUpdate)->setChecked(m_settings.ReUpdate);
  As<QCheckBox>(sid::kAudible)->setChecked(m_settings.AudibleUpdate);
  As<QCheckBox>(sid::kBulk)->setChecked(m_settings.BulkUpdate);
  As<QCheckBox>(sid::kModeless)->setChecked(m_settings.Modeless);
  SyncFileGroup(kFirmwareGroup, false);
  SyncFileGroup(kCommandGroup, false);
}

// With `fromCheckBox`, an unticked box clears the path; otherwise the box is set to match the
// path. Example: path "/opt/fw/custom.hex" ticks the box and shows "custom.hex", while an empty
// path shows "(Defaults)". The browse button shows only while the box is ticked.
void CJX740PropPageSettings::SyncFileGroup(const FileGroup& group, bool fromCheckBox) {
  std::string& path = m_settings.*group.path;
  auto* box = As<QCheckBox>(group.box);
  if (fromCheckBox) {
    if (!box->isChecked()) {
      path.clear();
    }
  } else {
    box->setChecked(!path.empty());
  }
  As<QLabel>(group.label)
      ->setText(path.empty() ? QString::fromLatin1(kDefaults)
                             : QFileInfo(QString::fromStdString(path)).fileName());
  Control(group.browse)->setVisible(box->isChecked());
}

// Ticking opens the file dialog. If it is cancelled with no path set, `Browse`'s
// `SyncFileGroup(group, false)` unticks the box again. Unticking clears the path.
void CJX740PropPageSettings::OnFileBoxClicked(const FileGroup& group) {
  if (As<QCheckBox>(group.box)->isChecked()) {
    Browse(group);
    return;
  }
  SyncFileGroup(group, true);
  Changed();
}

void CJX740PropPageSettings::Browse(const FileGroup& group) {
  jxui::FileDialogRequest request;
  request.mode = jxui::FileDialogRequest::Mode::Open;
  request.title = QString::fromLatin1(group.title);
  request.filter = QString::fromLatin1(group.filter);
  request.defaultSuffix = QString::fromLatin1(group.suffix);
  const QString chosen = jxui::ChooseFile(Window(), request);
  // A cancelled dialog leaves the path unchanged, but the group is still resynced and saved below.
  if (!chosen.isEmpty()) {
    const std::string path = chosen.toStdString();
    // The store keeps no more: a longer path would be written, then read back as empty, and
    // the next run would quietly use the defaults instead of the chosen file.
    if (path.size() > kMaxSettingsPathLength) {
      jxui::ShowMessage(
          Window(),
          {QStringLiteral("JX740 Updater"),
           QStringLiteral("The path of %1 is %2 bytes long; the settings keep paths of up to %3 "
                          "bytes. Move the file to a shorter path and choose it again.")
               .arg(QFileInfo(chosen).fileName())
               .arg(path.size())
               .arg(kMaxSettingsPathLength),
           QMessageBox::Warning, QMessageBox::Ok});
    } else {
      // Only a path within the limit replaces the old one; a rejected path leaves the previous
      // choice in place.
      m_settings.*group.path = path;
    }
  }
  SyncFileGroup(group, false);
  Changed();
}

void CJX740PropPageSettings::SaveSettings() {
  // Without a window the flags keep their last values and only the store write happens.
  if (Window() != nullptr) {
    m_settings.ReUpdate = As<QCheckBox>(sid::kReUpdate)->isChecked();
    m_settings.AudibleUpdate = As<QCheckBox>(sid::kAudible)->isChecked();
    m_settings.BulkUpdate = As<QCheckBox>(sid::kBulk)->isChecked();
    m_settings.Modeless = As<QCheckBox>(sid::kModeless)->isChecked();
  }
  // With no factory, changes live only in memory.
  if (!m_openStore) {
    return;
  }
  const std::unique_ptr<QSettings> store = m_openStore();
  ::jx::SaveSettings(*store, m_settings);
  // A failed write marks the store unwritable and shows the notice.
  if (store->status() != QSettings::NoError) {
    m_storeWritable = false;
    ShowStoreNotice();
  }
}

void CJX740PropPageSettings::Changed() {
  SaveSettings();
  // Ticking the audible box with the mouse or the space bar gives it the focus: an amplifier
  // that is up to date is then announced at once. Any other change refreshes silently.
  const QWidget* focus = Window() != nullptr ? Window()->window()->focusWidget() : nullptr;
  // Quiet unless the top-level window's focus is exactly the audible box.
  const bool quiet = focus == nullptr || focus != Control(sid::kAudible);
  if (m_updater != nullptr) {
    m_updater->RefreshAfterSettingsChange(quiet);
  }
}

}  // namespace jx
