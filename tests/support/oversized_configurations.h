// Configuration files no desk comes near, which a reader must refuse at once rather than be
// held up by: for the tests of every program that opens such files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jxtest {

// {file name, content}: one 32 MB attribute (its reading would take time growing with the
// square of its length), and 140,000 nested elements within 1 MiB. Each also sets input 1,
// which a reader that took the file would send.
std::vector<std::pair<std::string, std::string>> OversizedConfigurations();

}  // namespace jxtest
