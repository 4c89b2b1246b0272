#include "cpus.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>

namespace edge_ratio {

namespace {

std::string_view trim(std::string_view text) noexcept {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The whole of `text` as a decimal count, else nothing.
std::optional<std::int64_t> whole_number(std::string_view text) noexcept {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a leading minus, so "-1" is a number here, but it skips no blanks: "12\n"
    // stops short of the end and is refused, which is why callers trim first.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The quota in CPUs: 150000 over 100000 is 1.5. Zero or below, such as the -1 of v1, counts as no
// quota, and a zero period never reaches the division.
cpu_quota ratio(std::int64_t quota, std::int64_t period) noexcept {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<double>(quota) / static_cast<double>(period);
}

// Fields split on one separator, empty ones kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // Without a further separator `at` is npos and substr takes all that is left, so the last
        // field is kept too; empty text gives one empty field. The parts are views into the
        // caller's text.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Compares whole items, so that "cpu" is not found in "cpuset,cpuacct".
bool has_item(std::string_view list, std::string_view item) {
    const auto items = split(list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
        // after it is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

struct cgroup_mount {
    std::string root;
    std::string point;
};

// The mount of the v1 hierarchy holding the CPU controller, or of v2.
std::optional<cgroup_mount> find_mount(std::string_view mountinfo, cgroup_version version) {
    for (const std::string_view line : split(mountinfo, '\n')) {
        const auto fields = split(trim(line), ' ');
        // The number of optional fields before the "-" varies, so the type and the options are
        // counted from the dash, while root and mount point have fixed places before it. The size
        // checks keep dash[3] and fields[4] in range.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const bool wanted = version == cgroup_version::v2 ? type == "cgroup2"
                                                          : type == "cgroup" && has_item(dash[3], "cpu");
        if (wanted) return cgroup_mount{unescape(fields[3]), unescape(fields[4])};
    }
    return std::nullopt;
}

// The process's cgroup path in the v1 CPU hierarchy or in v2.
std::optional<std::string_view> find_path(std::string_view proc_cgroup, cgroup_version version) {
    for (const std::string_view line : split(proc_cgroup, '\n')) {
        const std::string_view entry = trim(line);
        const std::size_t first = entry.find(':');
        // Only the first two colons separate, since the path may hold more: "4:cpu,cpuacct:/a:b"
        // has the path "/a:b".
        const std::size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = entry.substr(0, first);
        const std::string_view controllers = entry.substr(first + 1, second - first - 1);
        const std::string_view path = entry.substr(second + 1);
        const bool wanted = version == cgroup_version::v2 ? id == "0" && controllers.empty()
                                                          : has_item(controllers, "cpu");
        // A view into `proc_cgroup`, valid only as long as that text is.
        if (wanted && path.starts_with('/')) return path;
    }
    return std::nullopt;
}

// Appends the process's own directory, then each parent up to the mount point, because a quota on
// a parent binds its children too. With root "/", mount point "/sys/fs/cgroup" and path "/a/b",
// that is "/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a" and "/sys/fs/cgroup".
void add_dirs(std::vector<cgroup_dir>& dirs, std::string_view proc_cgroup, std::string_view mountinfo,
              cgroup_version version) {
    const auto path = find_path(proc_cgroup, version);
    const auto mount = find_mount(mountinfo, version);
    if (!path || !mount) return;
    // The mount shows the hierarchy from `root` down; a path outside it (a
    // cgroup namespace's view) is taken as the mount point itself.
    // A path that climbs out of the mount (another namespace's "/..") is
    // taken as the mount point too.
    std::string_view below;
    // Past a longer root the path must end or go on with a slash, or root "/a" would also match
    // "/ab".
    if (mount->root == "/") {
        below = *path;
    } else if (path->starts_with(mount->root) &&
               (path->size() == mount->root.size() || (*path)[mount->root.size()] == '/')) {
        below = path->substr(mount->root.size());
    }
    const auto parts = split(below, '/');
    const bool climbs = std::find(parts.begin(), parts.end(), "..") != parts.end();
    std::string dir = mount->point;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // The length of the mount point, where the climb stops. It is 0 for a mount on "/", whose
    // slash was just removed.
    const std::size_t top = dir.size();
    for (const std::string_view part : parts) {
        // Empty and "." parts are dropped, so each slash added starts one real level and the loop
        // below removes exactly one level at a time.
        if (!climbs && !part.empty() && part != ".") dir.append("/").append(part);
    }
    for (;;) {
        dirs.push_back({version, dir.empty() ? "/" : dir});
        if (dir.size() <= top) return;
        dir.resize(dir.rfind('/'));
    }
}

// Plain reads: this runs at every start, and a stream's set-up costs more
// than the few small files it reads.
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        // Read until 0 rather than by file size, as files under /proc commonly report a size of 0.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            // After a failed read the part already gathered is dropped, so a cut-off text is never
            // parsed.
            if (n < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// "150000 100000" gives 1.5 and "max 100000" gives nothing. A quota standing alone is taken over a
// period of 100000.
cpu_quota parse_cpu_max(std::string_view text) noexcept {
    const std::string_view line = trim(text);
    const std::size_t space = line.find(' ');
    const std::string_view quota = line.substr(0, space);
    const std::string_view period = space == std::string_view::npos ? "100000" : trim(line.substr(space + 1));
    if (quota == "max") return std::nullopt;
    const auto q = whole_number(quota);
    const auto p = whole_number(period);
    if (!q || !p) return std::nullopt;
    return ratio(*q, *p);
}

cpu_quota parse_cfs_quota(std::string_view quota, std::string_view period) noexcept {
    const auto q = whole_number(trim(quota));
    const auto p = whole_number(trim(period));
    if (!q || !p) return std::nullopt;
    return ratio(*q, *p);
}

std::vector<cgroup_dir> cgroup_cpu_dirs(std::string_view proc_cgroup, std::string_view mountinfo) {
    std::vector<cgroup_dir> dirs;
    add_dirs(dirs, proc_cgroup, mountinfo, cgroup_version::v1);
    add_dirs(dirs, proc_cgroup, mountinfo, cgroup_version::v2);
    return dirs;
}

cpu_quota cgroup_quota(const std::vector<cgroup_dir>& dirs, const file_reader& read) {
    // Empty until a first quota is found; a directory whose files are missing or hold no quota
    // leaves it as it was.
    cpu_quota smallest;
    for (const cgroup_dir& dir : dirs) {
        cpu_quota quota;
        if (dir.version == cgroup_version::v2) {
            if (const auto text = read(dir.path + "/cpu.max")) quota = parse_cpu_max(*text);
        } else {
            // -1, no quota, is the common case: its period is not read.
            const auto q = read(dir.path + "/cpu.cfs_quota_us");
            if (q && parse_cfs_quota(*q, "1")) {
                if (const auto p = read(dir.path + "/cpu.cfs_period_us")) quota = parse_cfs_quota(*q, *p);
            }
        }
        if (quota && (!smallest || *quota < *smallest)) smallest = quota;
    }
    return smallest;
}

unsigned thread_count(unsigned affinity_cpus, cpu_quota quota) noexcept {
    unsigned count = std::max(affinity_cpus, 1U);
    if (quota && *quota > 0) {
        // A quota above the affinity count changes nothing; below it, part
        // of a CPU still gets a thread.
        const double cpus = std::ceil(*quota);
        // Compared as doubles before the cast, because converting a value too large for unsigned
        // is undefined.
        if (cpus < static_cast<double>(count)) count = std::max(static_cast<unsigned>(cpus), 1U);
    }
    return count;
}

unsigned usable_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails if the kernel's mask does not fit in cpu_set_t; one CPU is then assumed.
    const unsigned affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1U;
    try {
        const file_reader read = [](const std::string& path) { return read_file(path); };
        const auto proc_cgroup = read("/proc/self/cgroup");
        const auto mountinfo = read("/proc/self/mountinfo");
        if (!proc_cgroup || !mountinfo) return thread_count(affinity, std::nullopt);
        return thread_count(affinity, cgroup_quota(cgroup_cpu_dirs(*proc_cgroup, *mountinfo), read));
    } catch (const std::bad_alloc&) {
        // The function is noexcept, so an escaping bad_alloc would end the process; the affinity
        // count alone is used instead.
        return thread_count(affinity, std::nullopt);
    }
}

std::optional<unsigned> parse_others_running(std::string_view loadavg) noexcept {
    // "0.28 0.80 6.83 2/150 12345": three averages, then RUNNING/TOTAL.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    const std::size_t slash = loadavg.find('/', at);
    if (slash == std::string_view::npos) return std::nullopt;
    const auto running = whole_number(loadavg.substr(at, slash - at));
    if (!running || *running < 1) return std::nullopt;
    // The running count includes the thread that reads the file, hence the 1 taken off: "2/150"
    // gives 1. Larger values are held to what 32 bits can carry.
    return static_cast<unsigned>(std::min<std::int64_t>(*running - 1, UINT32_MAX));
}

std::optional<unsigned> others_running() noexcept {
    try {
        const auto text = read_file("/proc/loadavg");
        return text ? parse_others_running(*text) : std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

unsigned online_cpus() noexcept {
    constexpr long most = 1L << 20;  // past any machine; a long may be 32 bits
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(std::min(online, most)) : 1U;
}

// Up to one other running task is ignored and all threads are granted. Beyond that, the others
// less one are taken as busy CPUs: 8 threads on 8 online CPUs with 4 others gives busy 3, left 5,
// so 5 threads.
thread_plan plan_threads(unsigned threads, unsigned online, std::optional<unsigned> others) noexcept {
    if (!others || *others <= 1) return {threads, true};
    const unsigned busy = *others - 1;
    // Tested before subtracting, as the unsigned difference would wrap when more tasks run than
    // there are CPUs.
    const unsigned left = online > busy ? online - busy : 1;
    return {std::max(std::min(threads, left), 1U), false};
}

// In ascending order, which the binary search in cpus_beside relies on; empty if the mask cannot
// be read.
std::vector<unsigned> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<unsigned> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// True only for the moment of the call, as the scheduler may move the thread right after.
std::optional<unsigned> current_cpu() noexcept {
    const int cpu = sched_getcpu();
    if (cpu < 0) return std::nullopt;
    return static_cast<unsigned>(cpu);
}

// Up to `count` CPUs, starting after the current one and wrapping round, with the current one left
// out. For allowed 0 to 3, current 1 and count 2, the order 2, 3, 0, 1 loses 1 and is cut to 2, 3.
std::vector<unsigned> cpus_beside(const std::vector<unsigned>& allowed, std::optional<unsigned> current,
                                  std::size_t count) {
    const auto after = current ? std::upper_bound(allowed.begin(), allowed.end(), *current) : allowed.begin();
    std::vector<unsigned> cpus(after, allowed.end());
    cpus.insert(cpus.end(), allowed.begin(), after);
    if (current) std::erase(cpus, *current);
    // Only ever shortened: growing it would add zeros, which would read as CPU 0.
    if (cpus.size() > count) cpus.resize(count);
    return cpus;
}

}  // namespace edge_ratio
