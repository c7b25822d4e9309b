// Counts heap allocations made by the whole process while a counter is armed, so that a
// test can show a call allocates nothing. The allocator functions of the C library are
// replaced for the test program; under AddressSanitizer (which owns them) nothing is
// counted and allocationsCounted() says so.
#pragma once

#include <cstdint>

bool allocationsCounted();
void armAllocationCounter();
// Allocations since armAllocationCounter; stops counting.
uint64_t disarmAllocationCounter();
