// Banks made on the host's main thread for the audio thread, and the ones they replaced
// back, without locks: one bank at a time travels each way. A newer offer replaces one the
// audio thread has not taken yet.
#pragma once

#include <atomic>

#include "plugin/PluginBank.h"

namespace tallisk {

class BankHandover {
public:
    BankHandover() = default;
    BankHandover(const BankHandover&) = delete;
    BankHandover& operator=(const BankHandover&) = delete;
    ~BankHandover()
    {
        delete offered_.exchange(nullptr);
        delete retired_.exchange(nullptr);
    }

    // Main thread.
    void offer(PluginBank* bank)
    {
        delete offered_.exchange(bank);
        collect();
    }
    void collect() { delete retired_.exchange(nullptr); }
    bool idle() const { return offered_.load() == nullptr && retired_.load() == nullptr; }
    // Any thread: a bank waits to be collected, and none is taken until it is.
    bool retiredWaiting() const { return retired_.load() != nullptr; }

    // Audio thread: the offered bank, while nothing it replaced waits to be collected.
    PluginBank* take() { return retired_.load() == nullptr ? offered_.exchange(nullptr) : nullptr; }
    // Audio thread: what the taken bank replaced; one per take.
    void retire(PluginBank* old) { retired_.store(old); }

private:
    std::atomic<PluginBank*> offered_{nullptr};
    std::atomic<PluginBank*> retired_{nullptr};
};

}  // namespace tallisk
