#pragma once

#include "RowStore.h"
#include "TField.h"

#include <vector>

// The order of a result's rows by one column: numbers by value, text by Portuguese
// collation, nulls first when ascending. Stable, so equal values keep the fetch order.
std::vector<int> SortRows(const RowStore& rows, int column, TFieldType type, bool descending);
