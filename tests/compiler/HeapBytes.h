// The bytes a test program holds through operator new, and the most it has held at once, so
// that a reader's peak memory can be measured. Linking HeapBytes.cpp replaces the program's
// operator new and delete.
#pragma once

#include <cstddef>

size_t heapBytesInUse();
// The most held at once since resetHeapPeak().
size_t heapPeakBytes();
void resetHeapPeak();
