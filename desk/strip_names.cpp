#include "strip_names.h"

#include "strip_layout.h"

namespace jx::desk {

namespace {

// The console's own output captions (its template), which a model changes only for output 1.
constexpr std::array<const char*, kStrips> kOutputCaptions{
    "Speaker A", "Speaker B", "Remote Cntrl 1", "Remote Cntrl 2", "Line Out", "IP Audio Out"};

}  // namespace

DeskNames NamesFor(std::string_view model) {
  const StripLayouts layout = ModelStripLayout(model);
  DeskNames names;
  for (int strip = 0; strip < kStrips; ++strip) {
    const auto index = static_cast<std::size_t>(strip);
    // The console connects after its first refresh, which captions the inputs "Input n".
    names.inputs[index] = {
        layout.inputs[index].caption.value_or("Input " + std::to_string(strip + 1)),
        layout.inputs[index].shown};
    names.outputs[index] = {layout.outputs[index].caption.value_or(kOutputCaptions[index]),
                            layout.outputs[index].shown};
  }
  return names;
}

}  // namespace jx::desk
