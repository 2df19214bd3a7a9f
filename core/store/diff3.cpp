#include "core/store/diff3.h"

namespace vd::store {

bool CellBudget::spend(std::size_t rows, std::size_t cols) {
  // Checked by division so that a huge pair of lengths cannot wrap around.
  if (rows != 0 && cols > MERGE_MAX_CELLS / rows) return false;
  const std::size_t cells = rows * cols;
  if (cells > left_) return false;
  left_ -= cells;
  return true;
}

}  // namespace vd::store
