// The progress bar that programming advances once per page written.
#pragma once

namespace jx {

class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual void SetRange(int minimum, int maximum) = 0;
  virtual void SetPosition(int position) = 0;
  virtual void Step() = 0;  // advance the position by one
  virtual void SetVisible(bool visible) = 0;
};

}  // namespace jx
