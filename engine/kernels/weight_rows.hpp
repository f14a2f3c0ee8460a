#pragma once

#include "engine/kernels/code_tables.hpp"
#include "engine/kernels/group_products.hpp"

namespace tessary::engine {

// Expands row r of a group-quantised matrix to its `cols` floats through the model's float levels and the inverse
// rotation of each group.
void weight_dequantize_row(const WeightCodeTables& tables, const QuantisedMatrix& m, int row, float* out);
// Asks for row r's codes and scales ahead of its weight_dequantize_row: rows picked by token or hash are far apart in
// a large table, so each one's first use waits on memory unless several are asked for at once.
void weight_row_fetch(const QuantisedMatrix& m, int row) noexcept;

}  // namespace tessary::engine
