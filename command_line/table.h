// Tables as the command-line programs print them: a heading row and rows of cells, each column
// as wide as its widest cell (in bytes: cells are Printable texts), the columns a gap apart.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace jx::cli {

struct TableColumn {
  std::size_t minWidth = 0;  // at least this wide, so that a short table keeps its layout
  bool alignRight = false;   // numbers: padded on the left
};

// The rows as lines, each ending in '\n': every column padded to its widest cell (and at least
// its minWidth), `gap` spaces apart; the last column is not padded, and no line ends in spaces.
// `columns` may be shorter than the rows (the others are plain, left-aligned).
std::string TableText(const std::vector<std::vector<std::string>>& rows, std::size_t gap = 2,
                      const std::vector<TableColumn>& columns = {});

}  // namespace jx::cli
