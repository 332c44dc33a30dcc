/*
 * Keeps bulk mode's line as three pieces of state: the waiting amplifiers, the handled links, and
 * the current link with its handled flag. Listed and Left prune whatever is no longer attached,
 * while MakeCurrent moves a link out of the line into current and pushes the previous one into the
 * handled set. A link is kept in at most one of these.
 */
#include "amplifier_turns.h"

#include <algorithm>

namespace jx {

using amplifier::AttachedAmplifier;

void AmplifierTurns::Listed(const std::vector<AttachedAmplifier>& attached) {
  const auto isAttached = [&](const std::string& link) {
    return std::any_of(attached.begin(), attached.end(),
                       [&](const AttachedAmplifier& amplifier) { return amplifier.link == link; });
  };
  std::erase_if(m_line,
                [&](const AttachedAmplifier& waiting) { return !isAttached(waiting.link); });
  std::erase_if(m_handled, [&](const std::string& link) { return !isAttached(link); });
  // Only a handled current one is dropped; one mid-update and missing from the listing keeps its
  // place.
  if (m_currentHandled && !isAttached(m_current)) {
    m_current.clear();
    m_currentHandled = false;
  }
  for (const AttachedAmplifier& amplifier : attached) {
    // Skipping the current and handled ones means a repeated listing never queues them again.
    if (amplifier.link == m_current || m_handled.count(amplifier.link) != 0) {
      continue;
    }
    const auto waiting =
        std::find_if(m_line.begin(), m_line.end(),
                     [&](const AttachedAmplifier& w) { return w.link == amplifier.link; });
    if (waiting == m_line.end()) {
      m_line.push_back(amplifier);
    } else {
      *waiting = amplifier;  // its mode as it is now
    }
  }
}

void AmplifierTurns::Left(std::string_view name) {
  std::erase_if(m_line, [&](const AttachedAmplifier& waiting) { return waiting.link == name; });
  std::erase_if(m_handled, [&](const std::string& link) { return link == name; });
  if (m_currentHandled && m_current == name) {
    m_current.clear();
    m_currentHandled = false;
  }
}

bool AmplifierTurns::TakeNext() {
  if (m_line.empty()) {
    return false;
  }
  // Example: line [a in its application, b and c in their bootloaders] gives b; with none in a
  // bootloader, a.
  auto next = std::find_if(m_line.begin(), m_line.end(), [](const AttachedAmplifier& waiting) {
    return waiting.mode == amplifier::ModeMark::Bootloader;
  });
  if (next == m_line.end()) {
    next = m_line.begin();
  }
  // Copied because MakeCurrent erases the element that next points to.
  const std::string link = next->link;
  MakeCurrent(link);
  return true;
}

void AmplifierTurns::MakeCurrent(const std::string& link) {
  // Making the current one current again only reopens its turn; it is not moved into the handled
  // set.
  if (link == m_current) {
    m_currentHandled = false;
    return;
  }
  // Empty at the start or after ForgetCurrent; then nothing is counted as handled.
  if (!m_current.empty()) {
    m_handled.insert(m_current);
  }
  std::erase_if(m_line, [&](const AttachedAmplifier& waiting) { return waiting.link == link; });
  // Keeps a link made current again by Start from being both current and handled.
  m_handled.erase(link);
  m_current = link;
  m_currentHandled = false;
}

void AmplifierTurns::ForgetCurrent() {
  m_current.clear();
  m_currentHandled = false;
}

std::vector<std::string> AmplifierTurns::Waiting() const {
  std::vector<std::string> links;
  for (const AttachedAmplifier& waiting : m_line) {
    links.push_back(waiting.link);
  }
  return links;
}

}  // namespace jx
