// How many CPUs this process can keep busy: the CPUs it may run on, cut down
// to a CPU quota of its control group, as a container's runtime sets one;
// and which CPUs its threads are kept on.
// Reading the system's files is kept apart from what is read out of them, so
// the parsing is plain functions over strings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace edge_ratio {

// A quota as CPUs' worth of time: 1.5 is one and a half CPUs.
using cpu_quota = std::optional<double>;

// cgroup v2 `cpu.max`: "QUOTA PERIOD" or "max PERIOD" (PERIOD may be
// missing). No quota for "max" and for text that is not one of these.
cpu_quota parse_cpu_max(std::string_view text) noexcept;

// cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us`; a quota of -1 means
// none, and so does text that is not a positive count.
cpu_quota parse_cfs_quota(std::string_view quota, std::string_view period) noexcept;

enum class cgroup_version : unsigned char { v1, v2 };

// A directory whose CPU limit files apply to this process.
struct cgroup_dir {
    cgroup_version version;
    std::string path;
};

// The directories to look at, from the process's own cgroup up to the root of
// its hierarchy's mount: a limit on any of them holds. `proc_cgroup` is
// /proc/self/cgroup, `mountinfo` /proc/self/mountinfo. Both the v1 CPU
// hierarchy and the v2 one are listed where both are mounted: the CPU
// controller is in one of them, and the other has no limit files.
std::vector<cgroup_dir> cgroup_cpu_dirs(std::string_view proc_cgroup, std::string_view mountinfo);

// The whole file at a path, or nothing when it cannot be read.
using file_reader = std::function<std::optional<std::string>(const std::string& path)>;

// The smallest quota over `dirs`, reading their limit files with `read`.
cpu_quota cgroup_quota(const std::vector<cgroup_dir>& dirs, const file_reader& read);

// Threads to run: the affinity count, no more than the quota rounded up,
// at least one.
unsigned thread_count(unsigned affinity_cpus, cpu_quota quota) noexcept;

// thread_count for this process, from its affinity mask and its cgroups.
unsigned usable_cpus() noexcept;

// Tasks that want a CPU now besides the reader, from the fourth field of
// /proc/loadavg ("RUNNING/TOTAL", which counts the reader); nothing for
// text not of that form.
std::optional<unsigned> parse_others_running(std::string_view loadavg) noexcept;

// parse_others_running for this machine now: nothing where the system
// does not say.
std::optional<unsigned> others_running() noexcept;

// The CPUs the system has running, at least one.
unsigned online_cpus() noexcept;

// The threads to start, and whether to keep each on a CPU of its own.
struct thread_plan {
    unsigned threads;
    bool keep_on_cpus;
};

// `threads` (usable_cpus) on a machine of `online` CPUs where `others`
// other tasks run now. One of them is taken as the process that started
// this one, most often still running then; each past it takes a CPU, and
// the threads are left free to move, as only the system knows which CPUs
// are idle: a thread kept on a busy CPU got as little as a tenth of it.
// With 3 of 15 CPUs kept busy, a run took 1.14 and 1.25 times as long as
// idle (int6, mix), against 1.45 and 1.37 with all threads kept.
thread_plan plan_threads(unsigned threads, unsigned online, std::optional<unsigned> others) noexcept;

// The CPUs this process may run on, in the system's numbering and order;
// empty where the system does not say.
std::vector<unsigned> allowed_cpus();

// The CPU the calling thread runs on now, if the system says.
std::optional<unsigned> current_cpu() noexcept;

// CPUs for `count` more threads beside one on `current`: the allowed ones
// after it, in turn from there round to the first, without it. Fewer where
// fewer are allowed.
std::vector<unsigned> cpus_beside(const std::vector<unsigned>& allowed, std::optional<unsigned> current,
                                  std::size_t count);

}  // namespace edge_ratio
