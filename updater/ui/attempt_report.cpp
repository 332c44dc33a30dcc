#include "attempt_report.h"

#include <cstdio>

namespace jx {

using amplifier::AwaitedReturn;

void AttemptReport::Record(const std::string& link, const std::string& imageVersion,
                           const AttemptEnd& end) {
  UpdateRecord record;
  record.linkName = link;
  record.imageVersion = imageVersion;
  record.result = end.result;
  record.failedStep = end.step;
  record.message = end.message;
  AwaitedReturn* awaited = m_device.AwaitedFor(link);
  if (awaited != nullptr) {
    record.model = awaited->model;
    record.versionBefore = awaited->versionBefore;
  } else if (m_device.IsOpen() && m_device.LinkName() == link) {
    record.model = m_device.Identity().modelName;
    record.versionBefore = m_device.Identity().firmwareVersion;
  }
  if (!end.step.empty() && awaited != nullptr) {
    awaited->failureRecorded = true;
  }
  std::string error;
  // Said once per window: the cause (a full disk, a program that keeps the file locked) mostly
  // lasts, and a line for every attempt would bury the rest of the error output.
  if (!m_history.Append(record, &error) && !m_historyWarned) {
    m_historyWarned = true;
    std::fprintf(stderr, "JX740 Updater: the update history was not written: %s\n", error.c_str());
  }
}

std::string AttemptReport::Subject(const std::string& link) const {
  std::string model;
  if (m_device.IsOpen() && m_device.LinkName() == link) {
    model = m_device.Identity().modelName;
  }
  if (const AwaitedReturn* awaited = m_device.AwaitedFor(link); model.empty() && awaited) {
    model = awaited->model;
  }
  return model.empty() ? link : link + " " + model;
}

void AttemptReport::Tell(const std::string& link, const std::string& text) {
  m_messages.SetSubject(Subject(link));
  m_messages.ShowMessage(kCaption, text);
}

}  // namespace jx
