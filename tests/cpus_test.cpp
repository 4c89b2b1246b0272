// The CPU count from the affinity mask and a cgroup CPU quota: the limit
// files' text, finding the cgroup directories from /proc/self/cgroup and
// mountinfo, and the count that comes of them, all over strings.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpus.hpp"

namespace {

using edge_ratio::cgroup_version;
using edge_ratio::cpu_quota;

TEST(CpuQuota, V2CpuMax) {
    struct row {
        const char* text;
        cpu_quota quota;
    };
    const row rows[] = {
        {"max 100000\n", std::nullopt},
        {"max\n", std::nullopt},
        {"200000 100000\n", 2.0},
        {"50000 100000\n", 0.5},
        {"150000 100000", 1.5},
        {"  300000   100000  \n", 3.0},
        {"100000\n", 1.0},  // the period may be left out: 100000 is the default
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"abc 100000\n", std::nullopt},
        {"200000 0\n", std::nullopt},
        {"0 100000\n", std::nullopt},
        {"-1 100000\n", std::nullopt},
        {"200000 100000 7\n", std::nullopt},
        {"2e5 100000\n", std::nullopt},
        {"200000 max\n", std::nullopt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(edge_ratio::parse_cpu_max(r.text), r.quota) << '"' << r.text << '"';
    }
}

TEST(CpuQuota, V1CfsQuota) {
    struct row {
        const char* quota;
        const char* period;
        cpu_quota expected;
    };
    const row rows[] = {
        {"-1\n", "100000\n", std::nullopt},
        {"200000\n", "100000\n", 2.0},
        {"50000\n", "100000\n", 0.5},
        {"25000\n", "50000\n", 0.5},
        {"200000\n", "0\n", std::nullopt},
        {"200000\n", "", std::nullopt},
        {"", "100000\n", std::nullopt},
        {"lots\n", "100000\n", std::nullopt},
        {"200000x\n", "100000\n", std::nullopt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(edge_ratio::parse_cfs_quota(r.quota, r.period), r.expected) << r.quota << " / " << r.period;
    }
}

TEST(CpuQuota, ThreadCount) {
    struct row {
        unsigned affinity;
        cpu_quota quota;
        unsigned threads;
    };
    const row rows[] = {
        {15, std::nullopt, 15}, {15, 2.0, 2}, {15, 1.5, 2},  {15, 0.5, 1}, {15, 0.01, 1},
        {2, 8.0, 2},            {0, std::nullopt, 1}, {0, 4.0, 1}, {4, 4.0, 4}, {15, 2.000001, 3},
    };
    for (const row& r : rows) {
        EXPECT_EQ(edge_ratio::thread_count(r.affinity, r.quota), r.threads)
            << r.affinity << " CPUs, quota " << r.quota.value_or(-1);
    }
}

TEST(LoadAverage, OthersRunning) {
    struct row {
        const char* text;
        std::optional<unsigned> others;
    };
    const row rows[] = {
        {"0.28 0.80 6.83 1/150 12345\n", 0u},
        {"0.28 0.80 6.83 5/150 12345\n", 4u},
        {"12.00 9.10 8.00 40/1500 99\n", 39u},
        {"0.28 0.80 6.83 0/150 12345\n", std::nullopt},
        {"0.28 0.80 6.83 x/150 12345\n", std::nullopt},
        {"0.28 0.80 6.83 150 12345\n", std::nullopt},
        {"0.28 0.80\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows) EXPECT_EQ(edge_ratio::parse_others_running(r.text), r.others) << r.text;
}

// One other task is the starting process's; past it, each takes a CPU and
// the threads go free; never below one thread, never above those asked.
TEST(LoadAverage, PlanThreads) {
    struct row {
        unsigned threads;
        unsigned online;
        std::optional<unsigned> others;
        unsigned planned;
        bool kept;
    };
    const row rows[] = {
        {15, 15, std::nullopt, 15, true}, {15, 15, 0u, 15, true}, {15, 15, 1u, 15, true},
        {15, 15, 2u, 14, false},          {15, 15, 4u, 12, false}, {2, 15, 4u, 2, false},
        {15, 15, 40u, 1, false},          {15, 15, 16u, 1, false}, {1, 1, 3u, 1, false},
    };
    for (const row& r : rows) {
        const edge_ratio::thread_plan plan = edge_ratio::plan_threads(r.threads, r.online, r.others);
        EXPECT_EQ(plan.threads, r.planned) << r.threads << " threads, " << r.online << " CPUs, "
                                           << r.others.value_or(-1) << " others";
        EXPECT_EQ(plan.keep_on_cpus, r.kept) << r.threads << " threads, " << r.others.value_or(-1) << " others";
    }
}

std::vector<std::string> paths(const std::vector<edge_ratio::cgroup_dir>& dirs, cgroup_version version) {
    std::vector<std::string> out;
    for (const auto& d : dirs) {
        if (d.version == version) out.push_back(d.path);
    }
    return out;
}

// A v2-only system, a v1/v2 hybrid like many hosts, a container whose
// cgroup mount starts below the root, and files that name no CPU hierarchy.
TEST(CgroupDirs, FromProcFiles) {
    struct row {
        const char* name;
        const char* proc_cgroup;
        const char* mountinfo;
        std::vector<std::string> v1;
        std::vector<std::string> v2;
    };
    const row rows[] = {
        {"v2 only", "0::/user.slice/job.scope\n",
         "24 30 0:22 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"
         "30 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n",
         {},
         {"/sys/fs/cgroup/user.slice/job.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}},
        {"v2 at the root cgroup", "0::/\n", "24 30 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", {},
         {"/sys/fs/cgroup"}},
        {"hybrid", "4:memory:/m\n2:cpu,cpuacct:/grp/job\n0::/u\n",
         "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
         "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
         "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
         {"/sys/fs/cgroup/cpu,cpuacct/grp/job", "/sys/fs/cgroup/cpu,cpuacct/grp", "/sys/fs/cgroup/cpu,cpuacct"},
         {"/sys/fs/cgroup/unified/u", "/sys/fs/cgroup/unified"}},
        {"container: mount rooted at its own cgroup", "0::/docker/abc\n",
         "500 400 0:22 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n", {}, {"/sys/fs/cgroup"}},
        {"mount root is a prefix of another name only", "0::/docker/abcdef\n",
         "500 400 0:22 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n", {}, {"/sys/fs/cgroup"}},
        {"optional mount fields and an escaped space", "3:cpu:/a\n",
         "33 32 0:30 / /sys/fs/cgroup/my\\040cpu rw shared:5 master:2 - cgroup cgroup rw,cpu\n",
         {"/sys/fs/cgroup/my cpu/a", "/sys/fs/cgroup/my cpu"}, {}},
        {"a path out of the mount", "0::/../../outside\n", "24 30 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", {},
         {"/sys/fs/cgroup"}},
        {"cpuacct alone is not cpu", "2:cpuacct:/a\n",
         "34 32 0:31 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n", {}, {}},
        {"no cgroup mounted", "0::/a\n", "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}, {}},
        {"malformed", "garbage\n::\n", "short line\n1 2 3 4\n- cgroup2\n", {}, {}},
        {"empty", "", "", {}, {}},
    };
    for (const row& r : rows) {
        const auto dirs = edge_ratio::cgroup_cpu_dirs(r.proc_cgroup, r.mountinfo);
        EXPECT_EQ(paths(dirs, cgroup_version::v1), r.v1) << r.name;
        EXPECT_EQ(paths(dirs, cgroup_version::v2), r.v2) << r.name;
    }
}

// The limit is the smallest over the process's cgroup and its ancestors;
// unreadable or malformed files add none.
TEST(CgroupQuota, SmallestOverDirs) {
    using files = std::map<std::string, std::string>;
    struct row {
        const char* name;
        files contents;
        cpu_quota quota;
    };
    const std::vector<edge_ratio::cgroup_dir> dirs = {
        {cgroup_version::v1, "/c/job"}, {cgroup_version::v1, "/c"}, {cgroup_version::v2, "/u/job"},
        {cgroup_version::v2, "/u"}};
    const row rows[] = {
        {"no files", {}, std::nullopt},
        {"v2 leaf", {{"/u/job/cpu.max", "200000 100000\n"}}, 2.0},
        {"v2 parent tighter", {{"/u/job/cpu.max", "400000 100000\n"}, {"/u/cpu.max", "150000 100000\n"}}, 1.5},
        {"v2 max everywhere", {{"/u/job/cpu.max", "max 100000\n"}, {"/u/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v1 quota", {{"/c/job/cpu.cfs_quota_us", "50000\n"}, {"/c/job/cpu.cfs_period_us", "100000\n"}}, 0.5},
        {"v1 unlimited", {{"/c/job/cpu.cfs_quota_us", "-1\n"}, {"/c/job/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 period missing", {{"/c/job/cpu.cfs_quota_us", "50000\n"}}, std::nullopt},
        {"v1 and v2 both", {{"/c/cpu.cfs_quota_us", "300000\n"}, {"/c/cpu.cfs_period_us", "100000\n"},
                            {"/u/cpu.max", "250000 100000\n"}}, 2.5},
        {"malformed beside a good one", {{"/u/job/cpu.max", "two cpus\n"}, {"/u/cpu.max", "100000 100000\n"}}, 1.0},
    };
    for (const row& r : rows) {
        const edge_ratio::file_reader read = [&r](const std::string& path) -> std::optional<std::string> {
            const auto it = r.contents.find(path);
            if (it == r.contents.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(edge_ratio::cgroup_quota(dirs, read), r.quota) << r.name;
    }
}

// On the machine running the test: never zero, never above the affinity mask.
TEST(UsableCpus, WithinAffinity) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cpus = edge_ratio::usable_cpus();
    EXPECT_GE(cpus, 1U);
    EXPECT_LE(cpus, static_cast<unsigned>(CPU_COUNT(&set)));
}

// Threads beside the one on `current` go to the other allowed CPUs, from
// the one after it round to the first, never two on one CPU.
TEST(CpusBeside, InTurnFromTheCurrent) {
    using list = std::vector<unsigned>;
    struct row {
        const char* name;
        list allowed;
        std::optional<unsigned> current;
        std::size_t count;
        list cpus;
    };
    const row rows[] = {
        {"from the next, round to the first", {0, 1, 2, 3}, 2, 3, {3, 0, 1}},
        {"fewer wanted", {0, 1, 2, 3}, 0, 2, {1, 2}},
        {"more wanted than there are", {0, 1, 2}, 1, 5, {2, 0}},
        {"gaps in the mask", {2, 5, 9, 12}, 9, 3, {12, 2, 5}},
        {"current outside the mask", {2, 5, 9}, 7, 3, {9, 2, 5}},
        {"current past the last", {2, 5, 9}, 10, 2, {2, 5}},
        {"current unknown", {4, 6}, std::nullopt, 2, {4, 6}},
        {"one CPU", {3}, 3, 1, {}},
        {"none allowed", {}, 0, 2, {}},
        {"none wanted", {0, 1}, 0, 0, {}},
    };
    for (const row& r : rows) EXPECT_EQ(edge_ratio::cpus_beside(r.allowed, r.current, r.count), r.cpus) << r.name;
}

// On the machine running the test: the allowed CPUs are the mask's, and
// the thread runs on one of them.
TEST(AllowedCpus, AreTheMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const std::vector<unsigned> cpus = edge_ratio::allowed_cpus();
    EXPECT_EQ(cpus.size(), static_cast<std::size_t>(CPU_COUNT(&set)));
    for (const unsigned cpu : cpus) EXPECT_TRUE(CPU_ISSET(cpu, &set)) << cpu;
    if (const std::optional<unsigned> current = edge_ratio::current_cpu()) {
        EXPECT_NE(std::find(cpus.begin(), cpus.end(), *current), cpus.end());
    }
}

}  // namespace
