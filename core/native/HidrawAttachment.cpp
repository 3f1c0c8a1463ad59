/*
 * Maps a /dev/hidrawN path to the sysfs identity of the hid device behind it, and checks before
 * and after a session opens the node that the node still belongs to that attachment. Every query
 * reads sysfs anew through readlink, open and stat under the root that SysfsRoot returns. That
 * root is the only shared state, and a mutex guards it. Decorate appends the identity to a path
 * and Split takes such a path apart again. CheckBeforeOpening binds and checks a target before
 * opening; StillAttached repeats the check afterwards and adds a device-number comparison where
 * sysfs gives one.
 */
#include "native/HidrawAttachment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "native/Utf8Text.h"

namespace VeyraKeyManager::Native::HidrawAttachment {
namespace {

constexpr std::string_view kDefaultSysfsRoot = "/sys";
constexpr std::string_view kNodePrefix = "/dev/";
constexpr std::string_view kNodeNamePrefix = "hidraw";

// Function-local statics build the mutex and the override on first use, whatever the order of
// static initialisation; SysfsRoot and SetSysfsRootForTesting touch the override only while
// holding this mutex.
std::mutex& RootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& RootOverride() {
    static std::string root;
    return root;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The kernel names hid devices "%04X:%04X:%04X.%04X" (the instance may outgrow four digits).
bool LooksLikeIdentity(std::string_view text) {
    size_t i = 0;
    const auto hexRun = [&](size_t minimum) {
        const size_t start = i;
        while (i < text.size() && IsHexDigit(text[i])) ++i;
        return i - start >= minimum;
    };
    // Three hex runs must each be followed by its separator, then a last run must reach the end.
    // "0003:5E2D:0C41.000A" passes, "0003:5E2D" fails at the missing second colon, and
    // "0003::0C41.000A" fails on its empty run.
    for (char separator : {':', ':', '.'}) {
        if (!hexRun(1) || i >= text.size() || text[i] != separator) return false;
        ++i;
    }
    return hexRun(1) && i == text.size();
}

// Folds only ASCII a..z to upper case, so hex identities match whatever case either side uses:
// "5e2d" equals "5E2D".
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string ClassDir(const std::string& sysfsRoot, const std::string& nodeName) {
    return sysfsRoot + "/class/hidraw/" + nodeName;
}

// The component of a link target counted from its end (0: the last one); empty past the start.
std::string_view Component(std::string_view path, size_t fromEnd) {
    // Trailing slashes are dropped before each step. For "a/b/", fromEnd 0 gives "b" and 1 gives
    // "a"; 2 runs past the start and gives an empty view.
    while (true) {
        while (path.ends_with('/')) path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (fromEnd == 0) return last;
        if (slash == std::string_view::npos) return {};
        path = path.substr(0, slash);
        --fromEnd;
    }
}

std::optional<std::string> ReadLinkText(const std::string& link) {
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A result that fills the whole buffer may be cut short, so it is refused along with errors
    // and an empty target.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

// A small sysfs attribute, without its trailing newline (at most 512 bytes: a USB string
// descriptor holds at most 126 UTF-16 units).
std::optional<std::string> ReadSmallFile(const std::string& file) {
    // Reads once, retrying only on EINTR. The trailing newline, carriage returns and spaces that
    // sysfs attributes end with are trimmed below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t length = -1;
    do {
        length = ::read(fd, buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length < 0) return std::nullopt;
    std::string text(buffer, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<unsigned> ParseUnsigned(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses empty text, a leading sign or other non-digit, text after the digits, and values
    // beyond unsigned. "240" gives 240 and "240x" gives nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string SysfsRoot() {
    std::lock_guard lock(RootMutex());
    // Returns a copy, so the caller holds no reference into the override after the lock drops.
    return RootOverride().empty() ? std::string(kDefaultSysfsRoot) : RootOverride();
}

void SetSysfsRootForTesting(std::string root) {
    std::lock_guard lock(RootMutex());
    RootOverride() = std::move(root);
}

std::optional<std::string> NodeName(std::string_view nodePath) {
    // Only "/dev/hidraw" followed by one or more decimal digits passes. "/dev/hidraw12" gives
    // "hidraw12"; "/dev/hidraw", "/dev/hidrawA" and paths outside /dev/ give nothing.
    if (!nodePath.starts_with(kNodePrefix)) return std::nullopt;
    const std::string_view name = nodePath.substr(kNodePrefix.size());
    if (!name.starts_with(kNodeNamePrefix) || name.size() == kNodeNamePrefix.size()) return std::nullopt;
    for (char c : name.substr(kNodeNamePrefix.size()))
        if (!IsDigit(c)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> IdentityOf(std::string_view nodePath, const std::string& sysfsRoot) {
    const std::optional<std::string> name = NodeName(nodePath);
    if (!name) return std::nullopt;
    const std::string classDir = ClassDir(sysfsRoot, *name);
    // The node's "device" link names its hid device last.
    const std::optional<std::string> device = ReadLinkText(classDir + "/device");
    if (!device) return std::nullopt;
    // A link target ending in "0003:5E2D:0C41.000A" yields that component. A last component
    // without the BUS:VENDOR:PRODUCT.INSTANCE form counts as no identity.
    const std::string_view identity = Component(*device, 0);
    if (!LooksLikeIdentity(identity)) return std::nullopt;
    return std::string(identity);
}

std::optional<std::string> IdentityOf(std::string_view nodePath) {
    return IdentityOf(nodePath, SysfsRoot());
}

UsbDevice UsbDeviceOf(std::string_view nodePath, const std::string& sysfsRoot) {
    const std::optional<std::string> name = NodeName(nodePath);
    if (!name) return {};
    // The class entry links to the node's folder under devices/: .../<usb device>/<interface>/
    // <hid device>/hidraw/hidrawN.
    const std::string classEntry = ClassDir(sysfsRoot, *name);
    // A relative target is resolved against <root>/class/hidraw/ below, so
    // "/sys/class/hidraw/../../devices/x" normalises to "/sys/devices/x".
    const std::optional<std::string> target = ReadLinkText(classEntry);
    if (!target) return {};
    // The target joined to the link's folder, read without asking the file system (under an
    // emulated sysfs the folders need not exist where the text says).
    std::string folder =
        std::filesystem::path(target->starts_with('/') ? *target : ClassDir(sysfsRoot, *target))
            .lexically_normal()
            .string();
    // A USB interface, a hid device or a hidraw folder has no "busnum"; the USB device has.
    constexpr int kMostLevels = 12;
    // Each pass strips one component and checks the folder left for busnum. The walk stops after
    // twelve levels, at a folder no longer than the sysfs root, or at a path with no parent. For
    // .../usb1/1-2/1-2:1.0/0003:5E2D:0C41.000A/hidraw/hidraw0, the fourth pass reaches 1-2, which
    // becomes PortPath.
    for (int level = 0; level < kMostLevels && folder.size() > sysfsRoot.size(); ++level) {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        folder.resize(slash);
        if (!IsFile(folder + "/busnum")) continue;
        UsbDevice device;
        device.PortPath = Utf8Text::Sanitize(Component(folder, 0));
        // A missing or unreadable serial attribute gives an empty SerialNumber instead of failing
        // the lookup.
        device.SerialNumber = Utf8Text::Sanitize(ReadSmallFile(folder + "/serial").value_or(""));
        return device;
    }
    return {};
}

UsbDevice UsbDeviceOf(std::string_view nodePath) {
    return UsbDeviceOf(nodePath, SysfsRoot());
}

std::optional<std::string> Decorate(std::string_view nodePath) {
    std::string path(nodePath);
    // A path that is not a hidraw node comes back as it is. A hidraw node without identity gives
    // nothing, so it can be left out of the list.
    if (!NodeName(nodePath)) return path;
    const std::optional<std::string> identity = IdentityOf(nodePath);
    if (!identity) return std::nullopt;
    path += Separator;
    path += *identity;
    return path;
}

bool IdentityNamesIds(std::string_view identity, uint16_t vendorId, uint16_t productId) {
    if (!LooksLikeIdentity(identity)) return false;
    // BUS:VENDOR:PRODUCT.INSTANCE, each a run of hexadecimal digits.
    const size_t vendorStart = identity.find(':') + 1;
    const size_t productStart = identity.find(':', vendorStart) + 1;
    const size_t instanceStart = identity.find('.', productStart);
    const auto hex = [](std::string_view digits) -> std::optional<unsigned> {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    const std::optional<unsigned> vendor = hex(identity.substr(vendorStart, productStart - 1 - vendorStart));
    const std::optional<unsigned> product = hex(identity.substr(productStart, instanceStart - productStart));
    // A run that failed to parse is an empty optional and compares unequal to any id. A parsed
    // value above 16 bits also compares unequal, because the unsigned is compared without
    // narrowing.
    return vendor == vendorId && product == productId;
}

Target Split(std::string_view path) {
    // The last '@' is taken, and both halves must pass their checks. Otherwise the whole text is
    // the node with no identity, so a non-hidraw path that contains '@' stays whole.
    const size_t at = path.rfind(Separator);
    if (at != std::string_view::npos) {
        const std::string_view node = path.substr(0, at);
        const std::string_view identity = path.substr(at + 1);
        if (NodeName(node) && LooksLikeIdentity(identity)) return {std::string(node), std::string(identity)};
    }
    return {std::string(path), std::nullopt};
}

bool BelongsTo(std::string_view nodePath, std::string_view identity, const std::string& sysfsRoot) {
    const std::optional<std::string> current = IdentityOf(nodePath, sysfsRoot);
    // The comparison ignores ASCII case, so an identity reported in lower case still matches what
    // sysfs shows.
    return current && EqualsIgnoreAsciiCase(*current, identity);
}

bool StillBelongsTo(std::string_view nodePath, std::string_view identity, const std::string& sysfsRoot) {
    if (!BelongsTo(nodePath, identity, sysfsRoot)) return false;
    // BelongsTo succeeds only when IdentityOf found a node name, so NodeName here always has a
    // value.
    const std::string devFile = ClassDir(sysfsRoot, *NodeName(nodePath)) + "/dev";
    struct stat devStat {};
    if (::stat(devFile.c_str(), &devStat) != 0) return true;  // sysfs gives no device number
    // Catches a node file that now refers to another device than the one sysfs lists for this
    // name, such as sysfs "240:0" against a node whose st_rdev is 240:1.
    return NodeMatchesDeviceNumber(std::string(nodePath), devFile);
}

bool ExclusiveLockHeldElsewhere(const std::string& nodePath) {
    if (!NodeName(nodePath)) return false;
    // O_NONBLOCK keeps the open from waiting on the device, and O_NOCTTY keeps the node from
    // becoming a controlling terminal.
    const int fd = ::open(nodePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int status = 0;
    do {
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    // Only EWOULDBLOCK means another description holds the lock; any other failure counts as not
    // held. A lock this call did obtain is dropped by the close.
    const bool held = status != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool NodeMatchesDeviceNumber(const std::string& nodePath, const std::string& sysfsDevFile) {
    const std::optional<std::string> text = ReadSmallFile(sysfsDevFile);
    if (!text) return false;
    const size_t colon = text->find(':');
    if (colon == std::string::npos) return false;
    // Text "240:0" splits into major 240 and minor 0. Text without a colon, or with a non-numeric
    // half, gives false.
    const std::optional<unsigned> wantMajor = ParseUnsigned(std::string_view(*text).substr(0, colon));
    const std::optional<unsigned> wantMinor = ParseUnsigned(std::string_view(*text).substr(colon + 1));
    if (!wantMajor || !wantMinor) return false;
    struct stat node {};
    if (::stat(nodePath.c_str(), &node) != 0) return false;
    return major(node.st_rdev) == *wantMajor && minor(node.st_rdev) == *wantMinor;
}

Presence CheckBeforeOpening(Target& target) {
    // Only a bare hidraw node is bound here. A non-hidraw path without identity skips the
    // belonging check, and ExclusiveLockHeldElsewhere returns false for it, so it comes out
    // Attached.
    if (!target.Identity && NodeName(target.Node)) {
        target.Identity = IdentityOf(target.Node);
        if (!target.Identity) return Presence::Gone;
    }
    // A target whose node now reports another identity, or none, has lost its key, so Gone is
    // returned before any lock is tried.
    if (target.Identity && !BelongsTo(target.Node, *target.Identity, SysfsRoot())) return Presence::Gone;
    return ExclusiveLockHeldElsewhere(target.Node) ? Presence::Busy : Presence::Attached;
}

bool StillAttached(const Target& target) noexcept {
    // A target without identity has nothing to compare, so it counts as attached.
    if (!target.Identity) return true;
    // SysfsRoot and the string work can throw. Catching everything keeps the noexcept promise and
    // reports a failed check as not attached.
    try {
        return StillBelongsTo(target.Node, *target.Identity, SysfsRoot());
    } catch (...) {
        return false;
    }
}

}  // namespace VeyraKeyManager::Native::HidrawAttachment
