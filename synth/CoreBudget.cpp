// The affinity mask from the kernel; the quota from the files of the process's own control
// group and of each group above it, the tightest of them.
#include "synth/CoreBudget.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "synth/FrameWorkers.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace tallisk {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

int quotaCores(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return int(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The tightest quota on the way from the group at `path` up to the root of the hierarchy
// mounted at `root`; 0 for none.
template <class Read>
int tightestQuota(const std::string& root, std::string path, Read read)
{
    int cores = 0;
    for (;;) {
        const int here = read(root + path);
        if (here > 0)
            cores = cores == 0 ? here : std::min(cores, here);
        if (path.empty() || path == "/")
            return cores;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Cores the process's control groups allow; 0 for no limit.
int cgroupCores()
{
    std::istringstream groups(readText("/proc/self/cgroup"));
    int cores = 0;
    for (std::string line; std::getline(groups, line);) {
        // hierarchy-id:controllers:path
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        int here = 0;
        if (controllers.empty()) {
            // Mounted on its own, or beside the v1 hierarchies.
            for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                const int cores = tightestQuota(root, path, [](const std::string& group) {
                    return CoreBudget::cpuMaxCores(readText(group + "/cpu.max"));
                });
                if (cores > 0)
                    here = here == 0 ? cores : std::min(here, cores);
            }
        } else {
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');)
                if (name == "cpu") {
                    here = tightestQuota("/sys/fs/cgroup/" + controllers, path, [](const std::string& group) {
                        return CoreBudget::cfsQuotaCores(readText(group + "/cpu.cfs_quota_us"),
                                                         readText(group + "/cpu.cfs_period_us"));
                    });
                    break;
                }
        }
        if (here > 0)
            cores = cores == 0 ? here : std::min(cores, here);
    }
    return cores;
}

} // namespace

int CoreBudget::cpuMaxCores(const std::string& text)
{
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max")
        return 0;
    try {
        size_t used = 0;
        const long long q = std::stoll(quota, &used);
        return used == quota.size() ? quotaCores(q, period) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int CoreBudget::cfsQuotaCores(const std::string& quota, const std::string& period)
{
    std::istringstream q(quota), p(period);
    long long quotaMicros = 0, periodMicros = 0;
    if (!(q >> quotaMicros) || !(p >> periodMicros))
        return 0;
    return quotaCores(quotaMicros, periodMicros);
}

int CoreBudget::usableCores()
{
    int cores = 0;
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    const int quota = cgroupCores();
    if (quota > 0 && (cores == 0 || quota < cores))
        cores = quota;
#endif
    if (cores <= 0)
        cores = int(std::thread::hardware_concurrency());
    return std::max(cores, 1);
}

int CoreBudget::renderThreads()
{
#ifdef _WIN32
    // The shared frame's waits have only been measured on Linux; Windows renders on one thread.
    return 1;
#else
    return std::min(usableCores(), FrameWorkers::MAX_THREADS);
#endif
}

}  // namespace tallisk
