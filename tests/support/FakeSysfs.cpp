/*
 * Keeps a sysfs-like tree of plain files and answers writes to it with per-attribute rules, as
 * drivers would. This process goes through list, read and write; other programs can go through a
 * FUSE mount that serve() puts over the same root. Both routes end in the same rules, write log
 * and read counts, guarded by mutex_ because FUSE calls arrive on several threads. Rules and
 * counts are keyed by the device's own path, so a class entry and the device it links to share
 * them. The add… methods build whole machines from these pieces.
 */
#include "tests/support/FakeSysfs.h"

// Must come before fuse.h, which selects its API by this number.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Has to run before anything is mounted on `root`: the descriptor then keeps naming the folder
// beneath the mount. Gives -1 if the folder cannot be opened.
int openTree(const fs::path& root) {
    fs::create_directories(root);
    return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A path through the open descriptor reaches the plain files even while the FUSE mount covers the
// root. Going by the root's own path would send the server's file access back into its own mount.
fs::path treeFiles(int descriptor) {
    return fs::path("/proc/self/fd") / std::to_string(descriptor);
}

// "/class/hwmon/hwmon0/pwm1" as FUSE names it, relative to the tree.
fs::path relative(const char* path) {
    // Joining a path that starts with "/" would throw away the folder in front of it. "/" itself
    // becomes empty and so names the top of the tree.
    std::string text = path;
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    return text;
}

}  // namespace

// The tree mounted for other programs: FUSE's operations over the files beneath the mount,
// each write answered as FakeSysfs's drivers answer it. Nothing is cached by the kernel, so
// every read sees the attribute as it is now, as sysfs does.
class FakeSysfs::Server {
public:
    explicit Server(FakeSysfs& tree) : tree_(tree) {}
    ~Server() { stop(); }

    // Gives the reason as text if the mount cannot be made, and nothing on success. After a
    // failure fuse_ is null again, so stop() has nothing to undo.
    std::optional<std::string> start(const fs::path& mountPoint) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
        mountPoint_ = mountPoint;
        static const fuse_operations operations = makeOperations();
        std::vector<std::string> words{"fake-sysfs", "-o", "allow_other", "-o", "fsname=fake-sysfs"};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
        // `this` becomes the private data from which self() finds the server inside each
        // operation.
        fuse_ = fuse_new(&args, &operations, sizeof operations, this);
        fuse_opt_free_args(&args);
        if (!fuse_) return "FUSE refused the file system's options";
        if (fuse_mount(fuse_, mountPoint.c_str()) != 0) {
            fuse_destroy(fuse_);
            fuse_ = nullptr;
            return "cannot mount a FUSE file system here (needs root and /dev/fuse)";
        }
        mounted_ = true;
        // The loop serves requests on up to 8 threads, so operations run at the same time as each
        // other and as the test.
        thread_ = std::thread([this] {
            fuse_loop_config* config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_clone_fd(config, 0);
            fuse_loop_cfg_set_max_threads(config, 8);
            fuse_loop_mt(fuse_, config);
            fuse_loop_cfg_destroy(config);
        });
        return std::nullopt;
    }

    // May be called again, as a null fuse_ ends it at once. fuse_exit only sets a flag that a
    // waiting loop does not see until something wakes it.
    void stop() {
        if (!fuse_) return;
        fuse_exit(fuse_);
        // Taking the mount away ends the loop's wait on the device.
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        // The loop uses fuse_ until it returns, so the join must come before the handle is
        // unmounted and destroyed.
        if (thread_.joinable()) thread_.join();
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        mounted_ = false;
    }

private:
    // Works only on a thread that is handling a FUSE operation; the context is not meaningful
    // elsewhere.
    static Server& self() { return *static_cast<Server*>(fuse_get_context()->private_data); }
    fs::path files(const char* path) const { return tree_.files() / relative(path); }

    // The operations are plain function pointers, so the lambdas cannot capture anything and reach
    // the server through self().
    static fuse_operations makeOperations() {
        fuse_operations ops{};
        ops.init = [](fuse_conn_info*, fuse_config* config) -> void* {
            config->entry_timeout = 0;
            config->attr_timeout = 0;
            config->negative_timeout = 0;
            config->direct_io = 1;
            config->use_ino = 0;
            // FUSE replaces the private data with what init returns, so returning anything else
            // here would break self().
            return fuse_get_context()->private_data;
        };
        ops.getattr = [](const char* path, struct stat* info, fuse_file_info*) -> int {
            // lstat, not stat: class entries must show as links, which the kernel then follows
            // through readlink.
            if (::lstat(self().files(path).c_str(), info) != 0) return -errno;
            // Attributes read as a page, whatever they hold, as sysfs's do.
            if (S_ISREG(info->st_mode)) info->st_size = 4096;
            return 0;
        };
        ops.readlink = [](const char* path, char* buffer, size_t size) -> int {
            // readlink does not end its text with a null, so one byte is kept back for it.
            const ssize_t length = ::readlink(self().files(path).c_str(), buffer, size - 1);
            if (length < 0) return -errno;
            buffer[length] = '\0';
            return 0;
        };
        ops.readdir = [](const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                         fuse_readdir_flags) -> int {
            DIR* dir = ::opendir(self().files(path).c_str());
            if (!dir) return -errno;
            while (const dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
            ::closedir(dir);
            return 0;
        };
        ops.open = [](const char* path, fuse_file_info* file) -> int {
            struct stat info {};
            if (::lstat(self().files(path).c_str(), &info) != 0) return -errno;
            const fs::path name = relative(path);
            // Only opening for writing can be refused here; reading stays possible. The kernel has
            // already followed the class links, so `name` is the device's own path, which is also
            // the key of the rules.
            if ((file->flags & O_ACCMODE) != O_RDONLY) {
                if (const int refusal = self().tree_.openRefusal(name.parent_path(), name.filename().string()))
                    return -refusal;
            }
            file->direct_io = 1;
            return 0;
        };
        // A shell's `echo 1 > file` truncates the file first. Accepting that without doing it
        // keeps the old value readable until the write itself is answered.
        ops.truncate = [](const char*, off_t, fuse_file_info*) -> int { return 0; };
        ops.read = [](const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) -> int {
            const int fd = ::open(self().files(path).c_str(), O_RDONLY | O_CLOEXEC);
            // The attribute was there when it was opened, so a file missing now means that its
            // device went away.
            if (fd < 0) return errno == ENOENT ? -ENODEV : -errno;
            // A read from the start is a look at the attribute, on a descriptor opened for it or
            // one held from before.
            if (offset == 0) {
                const fs::path name = relative(path);
                self().tree_.noteRead(name.parent_path(), name.filename().string());
            }
            const ssize_t got = ::pread(fd, buffer, size, offset);
            // Saved at once because close may change errno.
            const int error = errno;
            ::close(fd);
            return got < 0 ? -error : static_cast<int>(got);
        };
        ops.write = [](const char* path, const char* buffer, size_t size, off_t, fuse_file_info*) -> int {
            // Each write is taken as a whole value, whatever its offset. Trailing newlines and
            // spaces go, so "1\n" from echo matches a rule for "1".
            std::string value(buffer, size);
            while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
            const fs::path name = relative(path);
            auto& tree = self().tree_;
            // Noted before the answer, so a write that a rule refuses is in the log too.
            tree.noteWrite(name.parent_path(), name.filename().string(), value);
            const auto answer = tree.answer(name.parent_path(), name.filename().string(), value);
            if (answer.error != 0) return -answer.error;
            std::ofstream out(tree.files() / name, std::ios::binary | std::ios::trunc);
            if (!out) return -ENODEV;  // the device went meanwhile
            // Stores what the driver made of the value, which may differ from what was written,
            // while the caller is told that all its bytes were taken.
            out << answer.stored << '\n';
            return static_cast<int>(size);
        };
        return ops;
    }

    FakeSysfs& tree_;
    fs::path mountPoint_;
    fuse* fuse_ = nullptr;
    bool mounted_ = false;
    std::thread thread_;
};

// The initializers build on one another: the descriptor is opened on root_, files_ goes through
// the descriptor, and kernel_ reads below files_.
FakeSysfs::FakeSysfs(std::filesystem::path root)
    : root_(std::move(root)), filesDescriptor_(openTree(root_)), files_(treeFiles(filesDescriptor_)), kernel_(files_) {}

FakeSysfs::~FakeSysfs() {
    // The server's threads use files_, which goes through the descriptor, so they must end before
    // it is closed.
    server_.reset();
    if (filesDescriptor_ >= 0) ::close(filesDescriptor_);
}

// Once the tree is served, further calls do nothing. server_ is set only after a successful start,
// so a failed attempt can be repeated.
std::optional<std::string> FakeSysfs::serve() {
    if (server_) return std::nullopt;
    auto server = std::make_unique<Server>(*this);
    if (auto failure = server->start(root_)) return failure;
    server_ = std::move(server);
    return std::nullopt;
}

// Turns a class folder into the device folder its link points to. With hwmon1 linked to
// "../../devices/platform/laptop-ec/hwmon/hwmon1", "class/hwmon/hwmon1" becomes
// "devices/platform/laptop-ec/hwmon/hwmon1". Parts below the entry are appended. A folder that is
// not under "class", or whose entry is missing or no link, comes back unchanged.
fs::path FakeSysfs::deviceFolder(const fs::path& folder) const {
    std::vector<std::string> parts;
    for (const auto& part : folder) parts.push_back(part.string());
    if (parts.size() < 3 || parts[0] != "class") return folder;
    std::error_code error;
    const fs::path link = files_ / "class" / parts[1] / parts[2];
    if (!fs::is_symlink(fs::symlink_status(link, error))) return folder;
    fs::path device = fs::read_symlink(link, error);
    if (error) return folder;
    // "../../devices/…": the device's own path from the root.
    fs::path walked;
    auto part = device.begin();
    while (part != device.end() && *part == "..") ++part;
    for (; part != device.end(); ++part) walked /= *part;
    for (std::size_t i = 3; i < parts.size(); ++i) walked /= parts[i];
    return walked;
}

// The key for rules_ and reads_. It looks at the link on disk but takes no lock, so it may be
// called with or without mutex_ held.
std::string FakeSysfs::at(const fs::path& folder, const std::string& name) const {
    return (deviceFolder(folder) / name).string();
}

// The way back from deviceFolder, for the write log. Only the exact device folder is translated,
// and callers must hold mutex_, which guards classEntries_.
fs::path FakeSysfs::shownFolder(const fs::path& device) const {
    if (const auto found = classEntries_.find(device.string()); found != classEntries_.end()) return found->second;
    return device;
}

// Writes the file directly, past the rules and the write log, so a test can set values that a
// driver would refuse.
void FakeSysfs::attribute(const fs::path& folder, const std::string& name, const std::string& value) {
    fs::create_directories(files_ / folder);
    std::ofstream(files_ / folder / name, std::ios::binary | std::ios::trunc) << value << '\n';
    // A test that adds an attribute is a driver that now offers it: what this process found
    // missing before is looked for again.
    kernel_.devicesChanged();
}

fs::path FakeSysfs::classDevice(const std::string& className, const std::string& entry, const fs::path& device) {
    fs::create_directories(files_ / "devices" / device);
    fs::create_directories(files_ / "class" / className);
    // Relative to the link's own place in class/<name>, so it resolves both beneath the mount and
    // through it. An entry name must be new: create_symlink throws if it exists.
    fs::create_symlink(fs::path("../../devices") / device, files_ / "class" / className / entry);
    const fs::path classEntry = fs::path("class") / className / entry;
    std::lock_guard lock(mutex_);
    classEntries_[(fs::path("devices") / device).string()] = classEntry.string();
    return classEntry;
}

// Reads the plain file without adding to the read counts. A missing attribute and an empty one
// both give an empty string.
std::string FakeSysfs::value(const fs::path& folder, const std::string& name) const {
    std::ifstream in(files_ / folder / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Keys are device paths such as "devices/platform/laptop-ec/hwmon/hwmon1/pwm1". If there is no
// devices folder, the iterator reports an error and the result is empty.
std::map<std::string, std::string> FakeSysfs::values() const {
    std::map<std::string, std::string> found;
    std::error_code error;
    // Devices only: the class entries are links to them, and what vanished is kept aside.
    for (auto it = fs::recursive_directory_iterator(files_ / "devices", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const fs::path relative = it->path().lexically_relative(files_);
        found[relative.string()] = value(relative.parent_path(), relative.filename().string());
    }
    return found;
}

void FakeSysfs::vanish(const fs::path& classEntry) {
    // Must come first: it follows the link that is removed below.
    const fs::path device = deviceFolder(classEntry);
    const fs::path gone = files_ / ".gone" / classEntry;
    fs::create_directories(gone.parent_path());
    // Copied aside and removed, never moved: a folder someone holds open is gone for them too.
    fs::copy(files_ / device, gone, fs::copy_options::recursive);
    // The link is kept beside the copy under the same name plus ".link", where reappear looks for
    // it. The rules are left in place and apply again when the device returns.
    fs::copy_symlink(files_ / classEntry, gone.string() + ".link");
    fs::remove(files_ / classEntry);
    fs::remove_all(files_ / device);
    // The kernel answers ENODEV on a descriptor of a device gone, which plain files held open
    // would not: what this process holds of the tree is let go, as that answer would have it.
    kernel_.devicesChanged();
}

void FakeSysfs::reappear(const fs::path& classEntry) {
    const fs::path gone = files_ / ".gone" / classEntry;
    const fs::path link = gone.string() + ".link";
    // The link goes back before the files, because deviceFolder needs it to tell where they
    // belong.
    fs::copy_symlink(link, files_ / classEntry);
    const fs::path device = deviceFolder(classEntry);
    fs::copy(gone, files_ / device, fs::copy_options::recursive);
    fs::remove(link);
    fs::remove_all(gone);
}

// The error chooses the step that fails on the mount: EACCES stops the open, so the attempt is not
// logged as a write, while others stop the write after it was logged. An error of 0 lifts the
// refusal.
void FakeSysfs::refuseWrites(const fs::path& folder, const std::string& name, int error) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].refusal = error;
}

// Both bounds are allowed values; anything outside, or not an integer, is refused with EINVAL.
void FakeSysfs::range(const fs::path& folder, const std::string& name, long long lowest, long long highest) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].range = {lowest, highest};
}

// An empty set means no restriction, not that every value is refused.
void FakeSysfs::accepts(const fs::path& folder, const std::string& name, std::set<std::string> values) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].values = std::move(values);
}

// Unlike range, a number outside the bounds succeeds and the nearest bound is stored: with 50 to
// 100, writing 20 stores 50.
void FakeSysfs::clamps(const fs::path& folder, const std::string& name, long long lowest, long long highest) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].clamp = {lowest, highest};
}

void FakeSysfs::levels(const fs::path& folder, const std::string& name, int levels) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].levels = levels;
}

// `kept` must be in ascending order, since answer searches it by halves. With {50, 80, 100},
// writing 60 stores 80 and writing 120 stores 100.
void FakeSysfs::keepsOnly(const fs::path& folder, const std::string& name, std::vector<long long> kept) {
    std::lock_guard lock(mutex_);
    rules_[at(folder, name)].kept = std::move(kept);
}

// Gives all choices with the selected one in brackets, such as "low [balanced] high". If
// `selected` is not among them, none is bracketed.
std::string FakeSysfs::choiceList(const std::vector<std::string>& choices, const std::string& selected) {
    std::string text;
    for (const auto& choice : choices) {
        if (!text.empty()) text += ' ';
        text += choice == selected ? "[" + choice + "]" : choice;
    }
    return text;
}

void FakeSysfs::choices(const fs::path& folder, const std::string& name, std::vector<std::string> choices,
                        const std::string& selected) {
    attribute(folder, name, choiceList(choices, selected));
    std::lock_guard lock(mutex_);
    Rule& rule = rules_[at(folder, name)];
    // Writes use the bare names, so these are the accepted values. The set is built before
    // `choices` is moved away.
    rule.values = std::set<std::string>(choices.begin(), choices.end());
    rule.choices = std::move(choices);
}

// From here on, answer refuses a start threshold above the end threshold of this device, or an end
// below the start. Equal values pass.
void FakeSysfs::orderedThresholds(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    orderedThresholds_.insert(deviceFolder(folder).string());
}

std::vector<std::string> FakeSysfs::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FakeSysfs::noteWrite(const fs::path& device, const std::string& attribute, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Logged under the class entry where there is one, so writes through the mount read like those
    // made by this process.
    writes_.push_back((shownFolder(device) / attribute).string() + "=" + value);
}

// Only EACCES counts at this point; any other refusal lets the open succeed and comes from answer.
int FakeSysfs::openRefusal(const fs::path& device, const std::string& attribute) const {
    std::lock_guard lock(mutex_);
    const auto found = rules_.find((device / attribute).string());
    return found != rules_.end() && found->second.refusal == EACCES ? EACCES : 0;
}

// Decides what a driver would do with `value`: an error number, or 0 and the text to store.
// Without a rule the value is stored as it is. Refusals are checked first, then the conversions.
// Each conversion starts from the written number and not from the previous result, so if several
// are set the last one decides.
FakeSysfs::Answer FakeSysfs::answer(const fs::path& device, const std::string& attribute, const std::string& value) {
    std::lock_guard lock(mutex_);
    Answer answer{0, value};
    if (auto found = rules_.find((device / attribute).string()); found != rules_.end()) {
        const Rule& rule = found->second;
        if (rule.refusal != 0) return {rule.refusal, {}};
        if (!rule.values.empty() && !rule.values.contains(value)) return {EINVAL, {}};
        const auto parsed = platform::sysfsInteger(value);
        // These rules all calculate with the number, so text that is no integer is refused before
        // *parsed is used.
        const bool numeric = rule.range || rule.clamp || rule.levels > 0 || !rule.kept.empty();
        if (numeric && !parsed) return {EINVAL, {}};
        if (rule.range && (*parsed < rule.range->first || *parsed > rule.range->second)) return {EINVAL, {}};
        if (rule.clamp) answer.stored = std::to_string(std::clamp(*parsed, rule.clamp->first, rule.clamp->second));
        if (rule.levels > 1) {
            if (*parsed < 0 || *parsed > 255) return {EINVAL, {}};
            // Rounds down to a level and stores the level's own value. With 8 levels, 128 gives
            // level 4 (128 * 8 / 256) and is stored as 145 (4 * 255 / 7); 255 gives level 7 and
            // stays 255. At least two levels are needed, as the divisor is levels - 1.
            const long long level = *parsed * rule.levels / 256;
            answer.stored = std::to_string(level * 255 / (rule.levels - 1));
        }
        if (!rule.kept.empty()) {
            const auto kept = std::lower_bound(rule.kept.begin(), rule.kept.end(), *parsed);
            answer.stored = std::to_string(kept == rule.kept.end() ? rule.kept.back() : *kept);
        }
        if (!rule.choices.empty()) answer.stored = choiceList(rule.choices, value);
    }
    // Compares with the other threshold's present value, so the order of writes matters. With
    // start 75 and end 80, writing end 70 is refused until start has been lowered to 70 or less.
    if (orderedThresholds_.contains(device.string())) {
        const bool start = attribute == "charge_control_start_threshold";
        const bool end = attribute == "charge_control_end_threshold";
        const auto parsed = platform::sysfsInteger(answer.stored);
        std::ifstream in(files_ / device / (start ? "charge_control_end_threshold" : "charge_control_start_threshold"));
        long long other = 0;
        // If the other threshold is missing or not a number, there is nothing to compare with and
        // the write passes.
        const bool known = static_cast<bool>(in >> other);
        if (parsed && known && ((start && *parsed > other) || (end && *parsed < other))) return {EINVAL, {}};
    }
    return answer;
}

// Fans are numbered from 1; with 0 fans only the name and the temperatures are made. The
// attributes are not linked: writing fan1_output works whatever fan1_manual holds, and fan1_input
// stays at 1800 until a test changes it.
void FakeSysfs::addApplesmc(int fans) {
    const fs::path folder = kApplesmc;
    attribute(folder, "name", "applesmc");
    for (int n = 1; n <= fans; ++n) {
        const std::string fan = "fan" + std::to_string(n);
        attribute(folder, fan + "_input", "1800");
        attribute(folder, fan + "_min", "1200");
        attribute(folder, fan + "_max", "6000");
        attribute(folder, fan + "_manual", "0");
        attribute(folder, fan + "_output", "1200");
        attribute(folder, fan + "_label", n == 1 ? "Left side" : "Right side");
        range(folder, fan + "_output", 1200, 6000);
        accepts(folder, fan + "_manual", {"0", "1"});
        readOnly(folder, fan + "_input");
        readOnly(folder, fan + "_min");
        readOnly(folder, fan + "_max");
    }
    attribute(folder, "temp1_label", "TC0P");
    // hwmon temperatures are in thousandths of a degree, so this is 52 °C.
    attribute(folder, "temp1_input", "52000");
    attribute(folder, "temp2_label", "TB0T");
    attribute(folder, "temp2_input", "31500");
}

void FakeSysfs::addCoretemp(const std::string& entry, const std::string& milliCelsius) {
    const auto cpu = classDevice("hwmon", entry, fs::path("platform/coretemp.0") / "hwmon" / entry);
    attribute(cpu, "name", "coretemp");
    attribute(cpu, "temp1_input", milliCelsius);
    readOnly(cpu, "temp1_input");
}

// Returns the class entry, to which a test can add further rules. Without `maximumRPM` there is no
// fan1_max file at all, so a caller has to cope with an unknown maximum.
fs::path FakeSysfs::addPwmFan(const std::string& entry, std::optional<long long> maximumRPM) {
    const auto folder = classDevice("hwmon", entry, fs::path("platform/laptop-ec") / "hwmon" / entry);
    attribute(folder, "name", "laptop_ec");
    attribute(folder, "pwm1", "96");
    attribute(folder, "pwm1_enable", "2");
    attribute(folder, "fan1_input", "2300");
    if (maximumRPM) {
        attribute(folder, "fan1_max", std::to_string(*maximumRPM));
        readOnly(folder, "fan1_max");
    }
    range(folder, "pwm1", 0, 255);
    accepts(folder, "pwm1_enable", {"0", "1", "2"});
    readOnly(folder, "fan1_input");
    // The sensor's entry is the fan's with a 0 added, so "hwmon1" also takes "hwmon10", which must
    // then not be used for another device.
    addCoretemp(entry + "0", "47000");
    return folder;
}

fs::path FakeSysfs::addThinkpadFan(const std::string& entry, bool fanControl) {
    const auto folder = classDevice("hwmon", entry, fs::path("platform/thinkpad_hwmon") / "hwmon" / entry);
    attribute(folder, "name", "thinkpad");
    attribute(folder, "pwm1", "255");
    attribute(folder, "pwm1_enable", "2");
    attribute(folder, "fan1_input", "2900");
    readOnly(folder, "fan1_input");
    if (fanControl) {
        // The fan knows 8 steps, so a value read back can differ from the one written: 128 reads
        // as 145.
        levels(folder, "pwm1", 8);
        accepts(folder, "pwm1_enable", {"0", "1", "2"});
    } else {
        // EPERM, unlike EACCES, lets the file open for writing and fails the write itself, so the
        // refusal shows only when a value is tried.
        refuseWrites(folder, "pwm1", EPERM);
        refuseWrites(folder, "pwm1_enable", EPERM);
    }
    addCoretemp(entry + "0", "51000");
    return folder;
}

// Two fan channels that start in mode 5, where the other fan machines start in 2. A caller that
// puts back the earlier mode has to write the value it read.
fs::path FakeSysfs::addDesktopBoard(const std::string& entry) {
    const auto folder = classDevice("hwmon", entry, fs::path("platform/nct6775.656") / "hwmon" / entry);
    attribute(folder, "name", "nct6775");
    for (const char* n : {"1", "2"}) {
        const std::string pwm = std::string("pwm") + n;
        // Compared as std::string because == on two char pointers would compare addresses.
        attribute(folder, pwm, n == std::string("1") ? "102" : "89");
        attribute(folder, pwm + "_enable", "5");
        attribute(folder, std::string("fan") + n + "_input", n == std::string("1") ? "1180" : "870");
        range(folder, pwm, 0, 255);
        accepts(folder, pwm + "_enable", {"0", "1", "2", "3", "4", "5"});
        readOnly(folder, std::string("fan") + n + "_input");
    }
    addCoretemp(entry + "0", "44000");
    return folder;
}

fs::path FakeSysfs::addPeripheralBattery(const std::string& entry, int percent) {
    const auto folder = classDevice("power_supply", entry, fs::path("virtual/hid") / entry);
    attribute(folder, "type", "Battery");
    // The scope sets it apart from the battery that powers the machine; the battery from
    // addBattery has no scope attribute.
    attribute(folder, "scope", "Device");
    attribute(folder, "capacity", std::to_string(percent));
    return folder;
}

// The starting thresholds are written past the rules, so even a pair that a later write could not
// set is taken. Writes afterwards must keep end within 1 to 100, start within 0 to 99, and start
// no higher than end.
fs::path FakeSysfs::addBattery(const std::string& entry, long long endThreshold, long long startThreshold) {
    const auto folder = classDevice("power_supply", entry, fs::path("platform/acpi/power_supply") / entry);
    attribute(folder, "type", "Battery");
    attribute(folder, "status", "Discharging");
    attribute(folder, "capacity", "64");
    attribute(folder, "cycle_count", "212");
    attribute(folder, "charge_control_end_threshold", std::to_string(endThreshold));
    attribute(folder, "charge_control_start_threshold", std::to_string(startThreshold));
    range(folder, "charge_control_end_threshold", 1, 100);
    range(folder, "charge_control_start_threshold", 0, 99);
    orderedThresholds(folder);
    readOnly(folder, "capacity");
    readOnly(folder, "cycle_count");
    readOnly(folder, "status");
    const auto mains = classDevice("power_supply", "AC", "platform/acpi/power_supply/AC");
    attribute(mains, "type", "Mains");
    // The mains are off to match the battery's "Discharging"; a test that plugs in the charger has
    // to change both.
    attribute(mains, "online", "0");
    readOnly(mains, "online");
    return folder;
}

std::vector<std::string> FakeSysfs::list(const fs::path& folder) {
    return kernel_.list(folder);
}

std::optional<std::string> FakeSysfs::read(const fs::path& folder, const std::string& attribute) {
    // Counted before the read, so looking for an attribute that is missing counts as well.
    noteRead(folder, attribute);
    return kernel_.read(folder, attribute);
}

void FakeSysfs::noteRead(const fs::path& folder, const std::string& attribute) {
    // Resolved before the lock is taken, so mutex_ is not held while the disk is looked at.
    const std::string name = at(folder, attribute);
    std::lock_guard lock(mutex_);
    ++reads_[name];
}

// The sum of reads by this process and of reads from offset 0 through the mount, under either name
// of the attribute.
std::size_t FakeSysfs::reads(const fs::path& folder, const std::string& attribute) const {
    const std::string name = at(folder, attribute);
    std::lock_guard lock(mutex_);
    const auto found = reads_.find(name);
    return found == reads_.end() ? 0 : found->second;
}

// Takes the same steps as an open and write through the mount: a refusal to open, then the
// driver's answer, then the stored text. Gives the error number of the step that refused.
int FakeSysfs::write(const fs::path& folder, const std::string& attribute, const std::string& value) {
    const fs::path device = deviceFolder(folder);
    {
        std::lock_guard lock(mutex_);
        // Logs the value as asked for, before any rule sees it, and under the folder the caller
        // used.
        writes_.push_back((folder / attribute).string() + "=" + value);
    }
    if (const int refusal = openRefusal(device, attribute)) return refusal;
    const auto answered = answer(device, attribute, value);
    if (answered.error != 0) return answered.error;
    return kernel_.write(folder, attribute, answered.stored);
}

}  // namespace quillmar::testing
