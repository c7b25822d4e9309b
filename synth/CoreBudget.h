// How many cores this process may use: its affinity mask, bounded by a control group's CPU
// quota, which a container or a systemd unit sets without touching the mask.
#pragma once

#include <string>

namespace tallisk {

struct CoreBudget {
    // The cores the calling thread may run on, at least 1.
    static int usableCores();
    // The threads a render shares its frames among by default: the usable cores, at most
    // FrameWorkers::MAX_THREADS.
    static int renderThreads();
    // Whole cores a quota allows, rounded up: the text of a cgroup v2 cpu.max ("max 100000",
    // "150000 100000"), or 0 when it sets no limit or cannot be read.
    static int cpuMaxCores(const std::string& text);
    // The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us.
    static int cfsQuotaCores(const std::string& quota, const std::string& period);
};

}  // namespace tallisk
