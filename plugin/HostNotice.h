// Word to the host that its session changed. The framework tells hosts of parameter moves
// only; an edit of the bank in the window changes the saved state as much, and a host that
// does not hear of it would close the session without asking to save.
#pragma once

#include <functional>

namespace tallisk {

// What tells the host of the instance the framework is creating on this thread (empty where
// the host cannot be told); to be called on the host's main thread. Each format's entry
// point defines it.
std::function<void()> hostSessionNotice();

}  // namespace tallisk
