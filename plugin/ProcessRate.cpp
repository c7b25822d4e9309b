// The registry behind one lock.
#include "plugin/ProcessRate.h"

#include <mutex>

namespace tallisk {

namespace {

std::mutex lock;
uint32_t rate = 0;
int instances = 0;

}  // namespace

uint32_t ProcessRate::join(uint32_t preferred)
{
    std::lock_guard<std::mutex> hold(lock);
    if (instances++ == 0)
        rate = preferred;
    return rate;
}

void ProcessRate::leave()
{
    std::lock_guard<std::mutex> hold(lock);
    --instances;
}

bool ProcessRate::change(uint32_t wanted)
{
    std::lock_guard<std::mutex> hold(lock);
    if (wanted != rate && instances != 1)
        return false;
    rate = wanted;
    return true;
}

}  // namespace tallisk
