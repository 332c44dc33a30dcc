/*
 * Builds two oversized configuration texts in memory, each carrying the same input element, so a
 * reader that accepted either would act on it.
 */
#include "oversized_configurations.h"

namespace jxtest {

std::vector<std::pair<std::string, std::string>> OversizedConfigurations() {
  const std::string input = "<input index=\"1\" level=\"0\" mute=\"yes\"/>";
  std::string deep = "<jxConfig>";
  // 140,000 × ("<a>" 3 bytes + "</a>" 4 bytes) = 980,000 bytes of nesting, under 1 MiB
  // (1,048,576).
  for (int element = 0; element < 140'000; ++element) {
    deep += "<a>";
  }
  for (int element = 0; element < 140'000; ++element) {
    deep += "</a>";
  }
  return {
      {"huge.jxcx", "<jxConfig><input index=\"1\" level=\"0\" mute=\"yes\" note=\"" +
                        std::string(32u << 20, 'x') + "\"/></jxConfig>"},
      {"deep.jxcx", deep + input + "</jxConfig>"},
  };
}

}  // namespace jxtest
