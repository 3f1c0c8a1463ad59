/*
 * Simulates USB FIDO keys as /dev/hidrawN nodes inside a umockdev testbed. Plug adds the sysfs
 * devices and a record that gives a pseudo-terminal, then links /dev/hidrawN to that
 * pseudo-terminal. The key's reports are written to the pseudo-terminal's master, while clients'
 * writes and ioctls reach the key through the node's umockdev ioctl handler. Each node carries an
 * attachment sequence, so handles opened before an unplug get ENODEV after it. Two mutexes nest:
 * the testbed's mutex over the node map, then each node's own; the handler callbacks take only the
 * node's.
 */
#include "HidrawTestbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace VeyraKeyManager::VirtualKeys {
namespace {

// FIDO usage page 0xF1D0, usage CTAPHID; 64-byte input and output reports.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0xD0, 0xF1,                                                  // Usage Page (FIDO Alliance)
    0x09, 0x01,                                                        // Usage (CTAPHID)
    0xA1, 0x01,                                                        // Collection (Application)
    0x09, 0x20,                                                        //   Usage (Input Report Data)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,  //   Input (Data, Var, Abs)
    0x09, 0x21,                                                        //   Usage (Output Report Data)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  //   Output (Data, Var, Abs)
    0xC0,                                                              // End Collection
};
// The major of every node's device number, used in the record, in its dev attribute and in the
// .node link.
constexpr int kHidrawMajor = 241;

// Formats into a 512-byte buffer; snprintf cuts longer output short.
std::string Format(const char* fmt, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Copies a GLib-allocated string and frees it; null becomes an empty string.
std::string TakeString(gchar* s) {
    std::string out = s != nullptr ? s : "";
    g_free(s);
    return out;
}

// The preload passes ioctl requests on as unsigned int.
bool IsRequest(gulong request, unsigned long expected) {
    // The expected constant is cut to 32 bits the same way before comparing, so it matches the
    // value the preload hands on.
    return request == static_cast<gulong>(static_cast<unsigned int>(expected));
}

}  // namespace

// One node number, /dev/hidrawN: its ioctl handler lives as long as the testbed, while
// attachments come and go.
struct HidrawTestbed::Node {
    // Stays -1 only until FreeNodeLocked sets the number right after making the node.
    int number = -1;
    // Made by AttachHandler at the first Plug and released in the destructor; it lives across
    // unplugs.
    UMockdevIoctlBase* handler = nullptr;
    // Guards the attachment fields below, which the handler callbacks read and which Plug and
    // UnplugLocked change.
    std::mutex mutex;
    // Each Plug takes a new value from Private::nextSeq, so no two attachments share one.
    std::uint64_t attachmentSeq = 0;  // 0: nothing plugged in
    std::shared_ptr<VirtualKey> key;
    std::map<UMockdevIoctlClient*, std::uint64_t> clients;  // open handles and their attachment
    // Shared with the key's ReportWriter; UnplugLocked sets it so that the writer's loop stops.
    std::shared_ptr<std::atomic<bool>> closing;
    // The pseudo-terminal master the key writes its reports to.
    int masterFd = -1;
    std::string ptyMapEntry;  // umockdev's note of the pseudo-terminal's device number
    Attachment attachment;
    std::vector<std::string> sysfsPaths;  // hidraw, hid, interface, usb device

    // The ioctl and write handler of /dev/hidrawN, made at the first plug-in.
    void AttachHandler(UMockdevTestbed* tb);

    // A client is current only if it connected during the present attachment. OnConnected stamps
    // each client with attachmentSeq, so a handle from before a replug carries the old number and
    // one opened while unplugged carries 0; both fail.
    bool ClientIsCurrent(UMockdevIoctlClient* client) {
        auto it = clients.find(client);
        return attachmentSeq != 0 && it != clients.end() && it->second == attachmentSeq;
    }

    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<Node*>(data);
        std::lock_guard lock(node->mutex);
        node->clients[client] = node->attachmentSeq;
    }

    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<Node*>(data);
        std::lock_guard lock(node->mutex);
        node->clients.erase(client);
    }

    // Answers the two descriptor ioctls from kReportDescriptor. HIDIOCGRDESCSIZE writes its size
    // as an int; HIDIOCGRDESC copies the bytes into the caller's buffer. Stale clients get ENODEV,
    // arguments that cannot be resolved get EFAULT and any other request gets ENOTTY. Returning
    // TRUE marks each request as handled.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<Node*>(data);
        std::lock_guard lock(node->mutex);
        if (!node->ClientIsCurrent(client)) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* error = nullptr;
        if (IsRequest(request, HIDIOCGRDESCSIZE)) {
            // Resolving maps the client's pointer argument to memory this process can write; the
            // result is unreferenced after use.
            UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
            if (size == nullptr) {
                g_clear_error(&error);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            const int value = sizeof kReportDescriptor;
            std::memcpy(size->data, &value, sizeof value);
            g_object_unref(size);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        if (IsRequest(request, HIDIOCGRDESC)) {
            UMockdevIoctlData* desc =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
            if (desc == nullptr) {
                g_clear_error(&error);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            auto* hrd = reinterpret_cast<hidraw_report_descriptor*>(desc->data);
            // hrd->size is the capacity the caller announces; anything below the descriptor's
            // length gets EINVAL.
            if (hrd->size < sizeof kReportDescriptor) {
                g_object_unref(desc);
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            std::memcpy(hrd->value, kReportDescriptor, sizeof kReportDescriptor);
            g_object_unref(desc);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    // Only writes of exactly 65 bytes that start with report id 0 reach the key. Every write from
    // a current client is completed as fully written, so other writes succeed for the client but
    // are dropped.
    static gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* node = static_cast<Node*>(data);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(node->mutex);
        if (!node->ClientIsCurrent(client)) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        // hidraw: report id 0, then one 64-byte output report.
        if (arg->data_len == 65 && arg->data[0] == 0) node->key->Receive(arg->data + 1, 64);
        umockdev_ioctl_client_complete(client, arg->data_len, 0);
        return TRUE;
    }
};

// State shared by every node; mutex guards the node map and both counters.
struct HidrawTestbed::Private {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    mutable std::mutex mutex;
    std::map<int, std::unique_ptr<Node>> nodes;
    // Starts at 1 because an attachmentSeq of 0 means nothing is plugged in. It also becomes the
    // USB devnum and the default port suffix.
    std::uint64_t nextSeq = 1;
    // The last field of the hid device name. It advances on every Plug, replugs included, so each
    // attachment gets a new name.
    unsigned nextInstance = 1;
};

// Looks for the umockdev preload library's name anywhere in LD_PRELOAD.
bool HidrawTestbed::PreloadActive() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// CI counts only when it is set and not empty.
bool HidrawTestbed::UnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Never returns without the preload. With CI set, the process exits with NotRunUnderCiExitCode so
// the run fails; otherwise it exits with SkipExitCode.
void HidrawTestbed::ExitUnlessPreloaded() {
    if (PreloadActive()) return;
    if (UnderCi()) {
        std::fprintf(stderr,
                     "virtual keys need the umockdev preload (run under umockdev-wrapper); CI is set, so "
                     "not running them is a failure\n");
        std::exit(NotRunUnderCiExitCode);
    }
    std::fprintf(stderr, "virtual keys need the umockdev preload (run under umockdev-wrapper): skipped\n");
    std::exit(SkipExitCode);
}

// The testbed is made before asking umockdev_in_mock_environment, whose answer is right only after
// that. The testbed is released by hand before throwing, because the destructor does not run when
// the constructor throws.
HidrawTestbed::HidrawTestbed() : d_(std::make_unique<Private>()) {
    d_->testbed = umockdev_testbed_new();
    // Answers correctly only once the testbed exists (it caches the answer).
    if (!umockdev_in_mock_environment()) {
        g_object_unref(d_->testbed);
        throw std::runtime_error("not running under the umockdev preload");
    }
    d_->root = TakeString(umockdev_testbed_get_root_dir(d_->testbed));
}

// Holds the testbed mutex throughout, as UnplugLocked needs. It unplugs each node, then detaches
// and frees its ioctl handler before the testbed itself goes.
HidrawTestbed::~HidrawTestbed() {
    std::lock_guard lock(d_->mutex);
    for (auto& [number, node] : d_->nodes) {
        UnplugLocked(number);
        umockdev_testbed_detach_ioctl(d_->testbed, node->attachment.devNode.c_str(), nullptr);
        g_object_unref(node->handler);
    }
    g_object_unref(d_->testbed);
}

namespace {

struct SysfsTree {
    std::string usb, iface, hid;
};

// The USB device, its interface and the hid device, as the kernel shows a FIDO key.
SysfsTree AddUsbHid(UMockdevTestbed* tb, const KeyOptions& o, const std::string& port, std::uint64_t seq,
                    const std::string& hidName) {
    // Returns the sysfs paths umockdev made; Plug keeps them to remove the devices at unplug.
    SysfsTree t;
    // umockdev_testbed_add_device takes attribute name/value pairs ended by nullptr, then udev
    // property pairs ended by nullptr. The devnum is the attachment sequence. The directory is
    // vkey/usb1/ plus the port, for example vkey/usb1/1-3 for the third Plug without a port.
    t.usb = TakeString(umockdev_testbed_add_device(
        tb, "usb", ("vkey/usb1/" + port).c_str(), nullptr,
        // sysfs attributes
        "idVendor", Format("%04x", o.vendorId).c_str(), "idProduct", Format("%04x", o.productId).c_str(),
        "manufacturer", o.manufacturer.c_str(), "product", o.product.c_str(), "busnum", "1", "devnum",
        Format("%llu", static_cast<unsigned long long>(seq)).c_str(), nullptr,
        // udev properties
        "DEVTYPE", "usb_device", "PRODUCT", Format("%x/%x/100", o.vendorId, o.productId).c_str(), nullptr));
    // The kernel shows a serial attribute only for a device that reports a serial number.
    if (!o.serial.empty()) umockdev_testbed_set_attribute(tb, t.usb.c_str(), "serial", o.serial.c_str());
    // The interface sits under the USB device as port:1.0, with interface class 03 (HID).
    t.iface = TakeString(umockdev_testbed_add_device(
        tb, "usb", (port + ":1.0").c_str(), t.usb.c_str(), "bInterfaceClass", "03", "bInterfaceNumber", "00",
        nullptr, "DEVTYPE", "usb_interface", "INTERFACE", "3/0/0", nullptr));
    // HID_ID and MODALIAS give bus 0003 (USB) and the vendor and product in 8 hex digits; HID_UNIQ
    // is the serial, empty when there is none.
    t.hid = TakeString(umockdev_testbed_add_device(
        tb, "hid", hidName.c_str(), t.iface.c_str(), nullptr, "HID_ID",
        Format("0003:%08X:%08X", o.vendorId, o.productId).c_str(), "HID_NAME",
        (o.manufacturer + " " + o.product).c_str(), "HID_PHYS", ("usb-vkey-" + port + "/input0").c_str(),
        "HID_UNIQ", o.serial.c_str(), "MODALIAS",
        Format("hid:b0003g0001v%08Xp%08X", o.vendorId, o.productId).c_str(), nullptr));
    // The same descriptor bytes the HIDIOCGRDESC ioctl returns.
    umockdev_testbed_set_attribute_binary(tb, t.hid.c_str(), "report_descriptor",
                                          const_cast<guint8*>(kReportDescriptor), sizeof kReportDescriptor);
    return t;
}

// The node is made through a record, which gives a pseudo-terminal under a name of this
// attachment (ptyName); /dev/hidrawN then points at it. Returns the pseudo-terminal's path.
std::string AddNode(UMockdevTestbed* tb, const std::string& root, int number, const std::string& ptyName,
                    const std::string& hidrawPath, const std::string& devNode, const std::string& hidName) {
    // In the record, P is the sysfs path with its leading /sys cut off (substr(4)), and N names
    // the pseudo-terminal. The E lines are udev properties, and A: dev is the major:minor. L links
    // back three levels from the hidraw directory, plus hidName, to the hid device.
    const std::string record = Format(
        "P: %s\nN: %s\nE: DEVNAME=%s\nE: SUBSYSTEM=hidraw\nE: MAJOR=%d\nE: MINOR=%d\nA: dev=%d:%d\nL: "
        "device=../../../%s\n",
        hidrawPath.substr(4).c_str(), ptyName.c_str(), devNode.c_str(), kHidrawMajor, number, kHidrawMajor,
        number, hidName.c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(tb, record.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot add " + devNode + ": " + message);
    }
    // readlink does not end the string with a zero, so the buffer starts zeroed and keeps one byte
    // free.
    char target[256] = {};
    // umockdev's /dev entry for ptyName is a symlink to the real pseudo-terminal; /dev/hidrawN
    // then gets the same target.
    const std::string ptyLink = root + "/dev/" + ptyName;
    const ssize_t length = readlink(ptyLink.c_str(), target, sizeof target - 1);
    if (length <= 0) throw std::runtime_error("no pseudo-terminal behind " + ptyLink);
    const std::string nodeLink = root + devNode;
    // devNode.substr(4) of /dev/hidraw3 is /hidraw3, so this link is /dev/.node/hidraw3 and points
    // at "241:3".
    const std::string numberLink = root + "/dev/.node" + devNode.substr(4);
    // Links left by an earlier attachment of the same number go first, because symlink fails when
    // the path exists.
    unlink(nodeLink.c_str());
    unlink(numberLink.c_str());
    if (symlink(target, nodeLink.c_str()) != 0 ||
        symlink(Format("%d:%d", kHidrawMajor, number).c_str(), numberLink.c_str()) != 0)
        throw std::runtime_error("cannot link " + nodeLink);
    // Plug needs this path to name the node's .ptymap entry.
    return target;
}

// Whole 64-byte reports, byte for byte: raw mode, and a read wakes only for a full report.
int RawReportsMaster(UMockdevTestbed* tb, const std::string& ptyName) {
    // Raw mode keeps the line discipline from changing any byte. VMIN 64 with VTIME 0 makes a read
    // block until 64 bytes have arrived.
    const int master = umockdev_testbed_get_dev_fd(tb, ("/dev/" + ptyName).c_str());
    termios tio{};
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 64;
    tio.c_cc[VTIME] = 0;
    tcsetattr(master, TCSANOW, &tio);
    return master;
}

// Where the key's reports go: one whole report per write; gives up when the key is being unplugged.
VirtualKey::ReportSink ReportWriter(int master, std::shared_ptr<std::atomic<bool>> closing) {
    // Polls in 20 ms steps, so a set closing flag is seen even while the terminal is full. Only
    // EINTR on write retries. A poll error other than EINTR, or any write that returns, ends the
    // attempt, so a report is never written twice.
    return [master, closing](const VirtualKey::Report& frame) {
        while (!closing->load()) {
            pollfd p{master, POLLOUT, 0};
            const int ready = poll(&p, 1, 20);
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            const ssize_t written = write(master, frame.data(), frame.size());
            if (written < 0 && errno == EINTR) continue;
            return;
        }
    };
}

}  // namespace

// Only the first Plug of a node makes the handler; later plugs reuse it. The signals carry this
// Node's address, which stays valid because nodes are never erased from the map.
void HidrawTestbed::Node::AttachHandler(UMockdevTestbed* tb) {
    if (handler != nullptr) return;
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "client-connected", G_CALLBACK(Node::OnConnected), this);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(Node::OnVanished), this);
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Node::OnIoctl), this);
    g_signal_connect(handler, "handle-write", G_CALLBACK(Node::OnWrite), this);
    const std::string devNode = Format("/dev/hidraw%d", number);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb, devNode.c_str(), handler, &error)) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot attach " + devNode + ": " + message);
    }
}

// Refuses a key that any node already holds. With a negative number it takes the lowest number
// that is unused or unplugged: with nodes 0 and 1 plugged and 2 unplugged, that is 2. A node is
// made on first use, and an explicit number that is plugged in throws.
HidrawTestbed::Node& HidrawTestbed::FreeNodeLocked(const std::shared_ptr<VirtualKey>& key, int number) {
    for (auto& [n, node] : d_->nodes) {
        if (node->key == key) throw std::logic_error("the key is plugged in already");
    }
    if (number < 0) {
        number = 0;
        while (d_->nodes.count(number) != 0 && d_->nodes[number]->attachmentSeq != 0) ++number;
    }
    auto& slot = d_->nodes[number];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->number = number;
    }
    if (slot->attachmentSeq != 0) throw std::logic_error("the node is taken");
    return *slot;
}

// Checks that the key, node and port are free, then adds the sysfs devices and the node. It powers
// up the key with a writer to the pseudo-terminal master, and only then publishes the attachment
// under the node mutex.
Attachment HidrawTestbed::Plug(std::shared_ptr<VirtualKey> key, int number, const std::string& portPath) {
    if (!key) throw std::invalid_argument("no key");
    std::lock_guard lock(d_->mutex);
    Node& node = FreeNodeLocked(key, number);
    number = node.number;
    if (!portPath.empty())
        for (auto& [n, other] : d_->nodes)
            if (other->attachmentSeq != 0 && other->attachment.portPath == portPath)
                throw std::logic_error("the port is taken");

    const KeyOptions& o = key->Options();
    const std::uint64_t seq = d_->nextSeq++;
    const unsigned instance = d_->nextInstance++;
    const std::string devNode = Format("/dev/hidraw%d", number);
    const std::string hidName = Format("0003:%04X:%04X.%04X", o.vendorId, o.productId, instance);
    // The default port is 1- followed by the sequence, for example 1-4 for the fourth attachment;
    // Replug passes the earlier port so the key comes back in the same place.
    const std::string port =
        portPath.empty() ? Format("1-%llu", static_cast<unsigned long long>(seq)) : portPath;

    UMockdevTestbed* tb = d_->testbed;
    const SysfsTree tree = AddUsbHid(tb, o, port, seq, hidName);
    // The sequence in the name gives each attachment its own pseudo-terminal, for example
    // .vkey/hidraw0-4.
    const std::string ptyName = Format(".vkey/hidraw%d-%llu", number, static_cast<unsigned long long>(seq));
    const std::string hidrawPath = tree.hid + Format("/hidraw/hidraw%d", number);
    const std::string target = AddNode(tb, d_->root, number, ptyName, hidrawPath, devNode, hidName);
    const int master = RawReportsMaster(tb, ptyName);
    node.AttachHandler(tb);

    auto closing = std::make_shared<std::atomic<bool>>(false);
    // The key is powered before attachmentSeq is set, so it can already write reports to the
    // master.
    key->PowerUp(ReportWriter(master, closing));

    std::lock_guard nodeLock(node.mutex);
    node.attachmentSeq = seq;
    node.key = std::move(key);
    node.closing = closing;
    node.masterFd = master;
    // The ptymap entry is the pseudo-terminal path with each '/' turned into '_', so /dev/pts/5
    // becomes _dev_pts_5 under /dev/.ptymap.
    std::string ptyMap = target;
    std::replace(ptyMap.begin(), ptyMap.end(), '/', '_');
    node.ptyMapEntry = d_->root + "/dev/.ptymap/" + ptyMap;
    node.attachment = Attachment{number, devNode, hidName, port};
    node.sysfsPaths = {hidrawPath, tree.hid, tree.iface, tree.usb};
    return node.attachment;
}

// The caller must hold the testbed mutex. Under the node mutex it marks the node unplugged, stops
// the writer and takes the key; it powers the key down only after releasing that mutex.
void HidrawTestbed::UnplugLocked(int number) {
    auto it = d_->nodes.find(number);
    if (it == d_->nodes.end()) return;
    Node& node = *it->second;
    std::shared_ptr<VirtualKey> key;
    {
        std::lock_guard nodeLock(node.mutex);
        // Unplugging a node that is not plugged in, or a number that has no node, does nothing.
        if (node.attachmentSeq == 0) return;
        node.attachmentSeq = 0;
        // Set before PowerDown, so a writer waiting on a full terminal returns within one 20 ms
        // poll.
        node.closing->store(true);
        key = std::move(node.key);
    }
    key->PowerDown();
    // Hang up the handles of this attachment: the last reference to the pseudo-terminal's
    // master goes, so their reads fail as on a vanished device. The descriptor number stays
    // valid (umockdev closes it with the testbed).
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, node.masterFd);
        close(devNull);
    }
    // Removes the hidraw, hid, interface and USB devices in that order, children before parents.
    for (const std::string& path : node.sysfsPaths) umockdev_testbed_remove_device(d_->testbed, path.c_str());
    unlink((d_->root + node.attachment.devNode).c_str());
    unlink((d_->root + "/dev/.node" + node.attachment.devNode.substr(4)).c_str());
    // The kernel may hand the freed pseudo-terminal number to the next attachment.
    unlink(node.ptyMapEntry.c_str());
    // The attachment field keeps its old values, but AttachmentAt hides them while attachmentSeq
    // is 0.
    node.sysfsPaths.clear();
}

// Locking wrapper for callers that do not hold the testbed mutex.
void HidrawTestbed::Unplug(int number) {
    std::lock_guard lock(d_->mutex);
    UnplugLocked(number);
}

// Takes the key and port of the present attachment and plugs them back into the same number; it
// throws when nothing is plugged in there. The new attachment gets a new sequence and hid
// instance, so handles from before stay refused.
Attachment HidrawTestbed::Replug(int number) {
    std::shared_ptr<VirtualKey> key = KeyAt(number);
    const std::optional<Attachment> before = AttachmentAt(number);
    if (!key || !before) throw std::logic_error("nothing is plugged in there");
    Unplug(number);
    return Plug(std::move(key), number, before->portPath);
}

// Gives nullptr for an unknown number, and also after an unplug, since UnplugLocked moves the key
// out.
std::shared_ptr<VirtualKey> HidrawTestbed::KeyAt(int number) const {
    std::lock_guard lock(d_->mutex);
    auto it = d_->nodes.find(number);
    if (it == d_->nodes.end()) return nullptr;
    std::lock_guard nodeLock(it->second->mutex);
    return it->second->key;
}

// Gives nullopt for an unknown number or an unplugged node; otherwise a copy of the attachment.
std::optional<Attachment> HidrawTestbed::AttachmentAt(int number) const {
    std::lock_guard lock(d_->mutex);
    auto it = d_->nodes.find(number);
    if (it == d_->nodes.end()) return std::nullopt;
    std::lock_guard nodeLock(it->second->mutex);
    if (it->second->attachmentSeq == 0) return std::nullopt;
    return it->second->attachment;
}

}  // namespace VeyraKeyManager::VirtualKeys
