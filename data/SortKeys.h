#pragma once

#include "RowStore.h"
#include "TField.h"

#include <cstdint>
#include <vector>

// A column's ascending order kept for the next sort of the same rows: a title click sorts
// ascending and then at once descending, and the next click ascending again.
struct SortCache
{
    const RowStore* rows = nullptr;
    std::uint64_t version = 0; // of the rows when sorted
    int column = -1;
    TFieldType type = ftUnknown;
    bool eightBit = false;
    std::vector<int> ascending;
    std::vector<char> groupStart; // a run of equal values starts at this position
};

// The order of a result's rows by one column: numbers by value, text by Portuguese
// collation, nulls first when ascending. Stable, so equal values keep the fetch order.
// eightBit: the column holds Windows-1252 text (calculated 8-bit fields) instead of UTF-8.
// With a cache, sorting the same unchanged rows by the same column again (either way) costs
// only a pass over the kept order.
std::vector<int> SortRows(const RowStore& rows, int column, TFieldType type, bool descending, bool eightBit = false,
                          SortCache* cache = nullptr);
