#pragma once

#include "RowStore.h"

#include <vector>

// The ascending order of a text column under Portuguese collation (QCollator), exactly as a
// stable sort with QCollator::compare would give it: nulls first, equal texts in fetch order.
// groupStart marks, per position, where a run of equal values (the nulls, or equal texts) starts.
//
// Fast because almost every comparison never reaches the collator: each text first becomes a
// row of primary weights (letters without accent or case, digits, punctuation), learnt from
// the collator itself, and only texts whose weights tie, or that hold a character outside the
// learnt table, are compared by the collator. Keys are built and sorted on two threads.
void CollationOrder(const RowStore& rows, int column, bool eightBit, std::vector<int>& ascending,
                    std::vector<char>& groupStart);
