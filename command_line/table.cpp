/*
 * Lays out rows in two passes. The first pass finds each column's width as its widest cell in
 * bytes, raised to the column's minWidth. The second pass pads each cell to that width and joins
 * the cells with `gap` spaces. Rows may differ in length, and a column's width counts only the
 * rows that reach it.
 */
#include "table.h"

#include <algorithm>

namespace jx::cli {

std::string TableText(const std::vector<std::vector<std::string>>& rows, std::size_t gap,
                      const std::vector<TableColumn>& columns) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // `widths` grows to the longest row seen so far; a short row leaves the later columns to the
    // other rows.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  for (std::size_t column = 0; column < columns.size() && column < widths.size(); ++column) {
    widths[column] = std::max(widths[column], columns[column].minWidth);
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      const std::string& cell = row[column];
      const bool last = column + 1 == row.size();
      const bool right = column < columns.size() && columns[column].alignRight;
      // Never negative, because the first pass made widths[column] at least this cell's size.
      const std::string fill(widths[column] - cell.size(), ' ');
      if (right) {
        line += fill + cell;
      } else {
        line += cell;
        // A left-aligned last cell gets no fill, while a right-aligned one still does, so its
        // number ends flush with the column.
        if (!last) {
          line += fill;
        }
      }
      if (!last) {
        line.append(gap, ' ');
      }
    }
    // Removes the spaces left by gaps before empty trailing cells. On a line of spaces only,
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + '\n';
  }
  return text;
}

}  // namespace jx::cli
