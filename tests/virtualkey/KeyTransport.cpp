// The key's side of CTAPHID: reports in on a worker thread of the key, channels, messages to
// their handlers, answers out through the sink, and the wait for a touch with its keep-alives.
#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kKeepaliveUpNeeded = 0x02;
constexpr auto kKeepaliveInterval = 100ms;
// INIT answers: CTAPHID protocol 2, device version 1.0.0, capabilities WINK and CBOR.
constexpr std::uint8_t kCapabilityWink = 0x01;
constexpr std::uint8_t kCapabilityCbor = 0x04;

}  // namespace

void VirtualKey::Impl::Send(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload) {
    std::lock_guard sinkLock(sinkMutex_);
    if (!sink_) return;
    for (const CtapHid::Report& report : CtapHid::Split(cid, cmd, payload)) sink_(report);
}

void VirtualKey::Impl::SendUnlocked(std::unique_lock<std::mutex>& lock, std::uint32_t cid, std::uint8_t cmd,
                                    const Bytes& payload) {
    lock.unlock();
    Send(cid, cmd, payload);
    lock.lock();
}

void VirtualKey::Impl::SendErrorUnlocked(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                         std::uint8_t error) {
    SendUnlocked(lock, cid, CtapHidCommand::Error, {error});
}

void VirtualKey::Impl::Run() {
    std::unique_lock lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !inbound_.empty(); });
        if (stopping_) return;
        Report frame = inbound_.front();
        inbound_.pop_front();
        HandleFrame(lock, frame);
    }
}

void VirtualKey::Impl::HandleInit(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                  const Report& frame) {
    if (CtapHid::AnnouncedLength(frame) != 8)
        return SendErrorUnlocked(lock, cid, CtapHidError::InvalidLength);
    std::uint32_t newCid = cid;
    if (cid == CtapHid::kBroadcastChannel) {
        newCid = nextCid_++;
        ++counters_.channelsAllocated;
    }
    rx_.Abort(cid);                                        // resynchronisation
    Bytes payload(frame.begin() + 7, frame.begin() + 15);  // nonce
    const Bytes cidBytes = CtapHid::Be32(newCid);
    payload.insert(payload.end(), cidBytes.begin(), cidBytes.end());
    std::uint8_t caps = kCapabilityWink;
    if (IsFido2()) caps |= kCapabilityCbor;
    payload.insert(payload.end(), {2, 1, 0, 0, caps});
    SendUnlocked(lock, cid, CtapHidCommand::Init, payload);
}

void VirtualKey::Impl::HandleFrame(std::unique_lock<std::mutex>& lock, const Report& frame) {
    const std::uint32_t cid = CtapHid::ChannelOf(frame);
    if (CtapHid::IsInitialisation(frame)) {
        const std::uint8_t cmd = CtapHid::CommandOf(frame);
        if (cmd == CtapHidCommand::Init) return HandleInit(lock, cid, frame);
        if (cid == 0 || cid == CtapHid::kBroadcastChannel)
            return SendErrorUnlocked(lock, cid, CtapHidError::InvalidChannel);
        if (cmd == CtapHidCommand::Cancel) return;  // nothing runs: ignored
    }
    const CtapHid::Assembly step = rx_.Add(frame);
    if (step.outcome == CtapHid::Assembly::Outcome::Error)
        return SendErrorUnlocked(lock, step.channel, step.error);
    if (step.outcome == CtapHid::Assembly::Outcome::Complete) Dispatch(lock, step.message);
}

void VirtualKey::Impl::Dispatch(std::unique_lock<std::mutex>& lock, const CtapHid::Message& message) {
    std::optional<std::pair<std::uint8_t, Bytes>> reply;
    switch (message.cmd) {
        case CtapHidCommand::Ping:
            reply.emplace(CtapHidCommand::Ping, message.data);
            break;
        case CtapHidCommand::Wink:
            reply.emplace(CtapHidCommand::Wink, Bytes{});
            break;
        case CtapHidCommand::Cbor:
            if (!IsFido2() || message.data.empty()) {
                reply.emplace(CtapHidCommand::Error, Bytes{CtapHidError::InvalidCommand});
            } else if (auto answer = HandleCbor(lock, message.channel, message.data)) {
                reply.emplace(CtapHidCommand::Cbor, std::move(*answer));
            }
            break;
        case CtapHidCommand::Msg:
            reply.emplace(CtapHidCommand::Msg, HandleU2f(message.data));
            break;
        default:
            reply.emplace(CtapHidCommand::Error, Bytes{CtapHidError::InvalidCommand});
            break;
    }
    if (!reply || !powered_) return;
    SendUnlocked(lock, message.channel, reply->first, reply->second);
}

VirtualKey::Impl::Presence VirtualKey::Impl::WaitForPresence(std::unique_lock<std::mutex>& lock,
                                                             std::uint32_t cid) {
    const auto started = Clock::now();
    const auto deadline = started + options_.presenceTimeout;
    auto nextKeepalive = started;
    ++counters_.presenceRequests;
    waitingForTouch_ = true;
    cv_.notify_all();
    struct Done {
        Impl* self;
        ~Done() {
            self->waitingForTouch_ = false;
            self->cv_.notify_all();
        }
    } done{this};
    for (;;) {
        if (stopping_ || !powered_) return Presence::Aborted;
        // Traffic first: a cancel that arrived before a press ends the wait.
        if (const auto ended = TrafficWhileWaiting(lock, cid)) return *ended;
        const auto now = Clock::now();
        if (ConsumePressLocked(now)) return Presence::Given;
        if (autoTouch_ && now >= started + *autoTouch_) return Presence::Given;
        if (now >= deadline) return Presence::TimedOut;
        if (now >= nextKeepalive) {
            ++counters_.keepalivesSent;
            SendUnlocked(lock, cid, CtapHidCommand::Keepalive, {kKeepaliveUpNeeded});
            nextKeepalive += kKeepaliveInterval;
            continue;
        }
        auto wake = std::min(nextKeepalive, deadline);
        if (autoTouch_) wake = std::min(wake, started + *autoTouch_);
        for (auto t : scheduledPresses_) wake = std::min(wake, t);
        cv_.wait_until(lock, wake);
    }
}

std::optional<VirtualKey::Impl::Presence> VirtualKey::Impl::TrafficWhileWaiting(
    std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
    while (!inbound_.empty()) {
        Report frame = inbound_.front();
        inbound_.pop_front();
        if (!CtapHid::IsInitialisation(frame)) continue;
        const std::uint32_t from = CtapHid::ChannelOf(frame);
        const std::uint8_t cmd = CtapHid::CommandOf(frame);
        if (cmd == CtapHidCommand::Cancel && from == cid) {
            ++counters_.cancelsReceived;
            return Presence::Cancelled;
        }
        if (cmd == CtapHidCommand::Init) {
            HandleInit(lock, from, frame);
            if (from == cid) return Presence::Aborted;
            continue;
        }
        if (cmd == CtapHidCommand::Cancel) continue;
        SendErrorUnlocked(lock, from, CtapHidError::ChannelBusy);
    }
    return std::nullopt;
}

std::uint8_t VirtualKey::Impl::PresenceStatus(Presence p) {
    switch (p) {
        case Presence::Given:
            return CtapStatus::Ok;
        case Presence::Cancelled:
            return CtapStatus::KeepaliveCancel;
        case Presence::TimedOut:
            return CtapStatus::UserActionTimeout;
        case Presence::Aborted:
            break;
    }
    return CtapStatus::OperationDenied;
}

std::optional<Bytes> VirtualKey::Impl::NotGiven(Presence p) {
    if (p == Presence::Aborted) return std::nullopt;
    return Status(PresenceStatus(p));
}

}  // namespace VeyraKeyManager::VirtualKeys
