// The key's side of CTAPHID: reports in on a worker thread of the key, channels, messages to
// their handlers, answers out through the sink; and touch: presses, the wait for one with its
// keep-alives, and U2F's polled presence.
#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kKeepaliveUpNeeded = 0x02;
constexpr auto kKeepaliveInterval = 100ms;
// INIT answers: CTAPHID protocol 2, device version 1.0.0, capabilities WINK and CBOR.
constexpr std::uint8_t kCapabilityWink = 0x01;
constexpr std::uint8_t kCapabilityCbor = 0x04;
// A U2F host asks again and again; a wait it stopped asking about for this long is over.
constexpr auto kU2fPollGap = 1s;

}  // namespace

// Drops queued frames and any half-assembled message, so nothing sent before a power cycle is
// handled after it.
void TransportState::PowerUp() {
    inbound.clear();
    assembler.Clear();
}

// Uses one press per call: a latched press first, otherwise the first scheduled press (in list
// order) whose time is at or before now. Example: no latched press, scheduled {t+50ms}, now
// t+60ms: that entry is erased and true returned; at now t+40ms it stays and false is returned.
bool TouchState::ConsumePress(Clock::time_point now) {
    if (latchedPresses > 0) {
        --latchedPresses;
        return true;
    }
    auto due = std::find_if(scheduledPresses.begin(), scheduledPresses.end(),
                            [&](Clock::time_point t) { return t <= now; });
    if (due != scheduledPresses.end()) {
        scheduledPresses.erase(due);
        return true;
    }
    return false;
}

void TouchState::ForgetPresses() {
    latchedPresses = 0;
    scheduledPresses.clear();
}

// A key that is off, or made unresponsive by the hang injection in Dispatch, drops the frame
// silently. The notify wakes both the worker in Run and a presence wait in WaitForPresence.
void VirtualKey::Impl::Receive(const Report& frame) {
    {
        std::lock_guard lock(mutex_);
        if (!power_.on || !transport_.responsive) return;
        transport_.inbound.push_back(frame);
    }
    changed_.notify_all();
}

// Holding out_.mutex across the whole split keeps the reports of one message from interleaving
// with another sender's. Without a sink the message is dropped.
void VirtualKey::Impl::Send(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload) {
    std::lock_guard sinkLock(out_.mutex);
    if (!out_.sink) return;
    for (const CtapHid::Report& report : CtapHid::Split(cid, cmd, payload)) out_.sink(report);
}

// Releases the key mutex while the sink runs; a sink that called Receive with it held would
// deadlock. Key state can change in the gap, so callers re-check it after sending.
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

// Worker loop: stopping wins over queued frames. Each frame is handled with the lock held;
// handlers release it only to send.
void VirtualKey::Impl::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return transport_.stopping || !transport_.inbound.empty(); });
        if (transport_.stopping) return;
        Report frame = transport_.inbound.front();
        transport_.inbound.pop_front();
        HandleFrame(lock, frame);
    }
}

// The INIT payload must announce exactly 8 bytes. On the broadcast channel a fresh channel id is
// allocated; on any other channel the same id is kept and only resynchronised. The reply goes out
// on the asking channel: 8 nonce bytes, 4 channel bytes and 5 version/capability bytes, 17 in all.
void VirtualKey::Impl::HandleInit(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                  const Report& frame) {
    if (CtapHid::AnnouncedLength(frame) != 8)
        return SendErrorUnlocked(lock, cid, CtapHidError::InvalidLength);
    std::uint32_t newCid = cid;
    if (cid == CtapHid::kBroadcastChannel) {
        newCid = transport_.nextChannel++;
        ++counters_.channelsAllocated;
    }
    // Discards a partial message on this channel, so a host that restarts with INIT is not stuck
    // with stale continuation frames.
    transport_.assembler.Abort(cid);                       // resynchronisation
    Bytes payload(frame.begin() + 7, frame.begin() + 15);  // nonce
    const Bytes cidBytes = CtapHid::Be32(newCid);
    payload.insert(payload.end(), cidBytes.begin(), cidBytes.end());
    std::uint8_t caps = kCapabilityWink;
    // Capabilities come to 0x05 for a FIDO2 key and 0x01 for a U2F-only key.
    if (IsFido2()) caps |= kCapabilityCbor;
    payload.insert(payload.end(), {2, 1, 0, 0, caps});
    SendUnlocked(lock, cid, CtapHidCommand::Init, payload);
}

// INIT is handled even while busy. Other commands on channel 0 or broadcast are refused, and a
// cancel outside a touch wait has nothing to stop. While busy, new requests get ChannelBusy and
// continuation frames are dropped.
void VirtualKey::Impl::HandleFrame(std::unique_lock<std::mutex>& lock, const Report& frame) {
    const std::uint32_t cid = CtapHid::ChannelOf(frame);
    if (CtapHid::IsInitialisation(frame)) {
        const std::uint8_t cmd = CtapHid::CommandOf(frame);
        if (cmd == CtapHidCommand::Init) return HandleInit(lock, cid, frame);
        if (cid == 0 || cid == CtapHid::kBroadcastChannel)
            return SendErrorUnlocked(lock, cid, CtapHidError::InvalidChannel);
        if (cmd == CtapHidCommand::Cancel) return;  // nothing runs: ignored
        // Busy with another program's request on its channel: every other channel is told so.
        if (transport_.servingAnotherProgram) return SendErrorUnlocked(lock, cid, CtapHidError::ChannelBusy);
    }
    if (transport_.servingAnotherProgram) return;  // a continuation of a message that was refused
    const CtapHid::Assembly step = transport_.assembler.Add(frame);
    if (step.outcome == CtapHid::Assembly::Outcome::Error)
        return SendErrorUnlocked(lock, step.channel, step.error);
    if (step.outcome == CtapHid::Assembly::Outcome::Complete) Dispatch(lock, step.message);
}

// One-shot fault injection: when the CBOR command byte matches hangAfter or busyAfter, the flag is
// cleared and the key turns unresponsive or busy, but only after this command is answered. A
// HandleCbor result of nullopt means no reply at all.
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
            // Counted as received also by a key that does not speak CTAP2 and refuses it.
            if (!message.data.empty()) ++counters_.ctapCommands[message.data[0]];
            if (!IsFido2() || message.data.empty()) {
                reply.emplace(CtapHidCommand::Error, Bytes{CtapHidError::InvalidCommand});
            } else {
                if (transport_.hangAfter == message.data[0]) {
                    transport_.hangAfter.reset();
                    transport_.responsive = false;  // this command is still answered
                }
                if (transport_.busyAfter == message.data[0]) {
                    transport_.busyAfter.reset();
                    transport_.servingAnotherProgram = true;  // this command is still answered
                }
                if (auto answer = HandleCbor(lock, message.channel, message.data))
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
    // Power may have gone off while a handler waited for a touch with the lock released; such a
    // key must not answer.
    if (!reply || !power_.on) return;
    SendUnlocked(lock, message.channel, reply->first, reply->second);
}

// Each pass checks in order: abort, host traffic, a press, auto-touch, the deadline, then a
// keepalive. Because nextKeepalive starts at the start time, the first keepalive goes out at once.
// Example: a 700 ms timeout gives keepalives at 0, 100 … 600 ms, seven in all, and the 700 ms pass
// returns TimedOut before sending an eighth. Done clears waiting on every return path.
VirtualKey::Impl::Presence VirtualKey::Impl::WaitForPresence(std::unique_lock<std::mutex>& lock,
                                                             std::uint32_t cid) {
    const auto started = Clock::now();
    const auto deadline = started + options_.presenceTimeout;
    auto nextKeepalive = started;
    ++counters_.presenceRequests;
    touch_.waiting = true;
    changed_.notify_all();
    struct Done {
        Impl* self;
        ~Done() {
            self->touch_.waiting = false;
            self->changed_.notify_all();
        }
    } done{this};
    for (;;) {
        if (transport_.stopping || !power_.on) return Presence::Aborted;
        // Traffic first: a cancel that arrived before a press ends the wait.
        if (const auto ended = TrafficWhileWaiting(lock, cid)) return *ended;
        const auto now = Clock::now();
        if (touch_.ConsumePress(now)) return Presence::Given;
        if (touch_.autoTouch && now >= started + *touch_.autoTouch) return Presence::Given;
        if (now >= deadline) return Presence::TimedOut;
        if (now >= nextKeepalive) {
            ++counters_.keepalivesSent;
            SendUnlocked(lock, cid, CtapHidCommand::Keepalive, {kKeepaliveUpNeeded});
            // Adding the interval to the previous due time keeps a fixed cadence. The continue
            // re-checks traffic, because the lock was released while sending.
            nextKeepalive += kKeepaliveInterval;
            continue;
        }
        auto wake = std::min(nextKeepalive, deadline);
        if (touch_.autoTouch) wake = std::min(wake, started + *touch_.autoTouch);
        for (auto t : touch_.scheduledPresses) wake = std::min(wake, t);
        // Sleeps until the nearest of keepalive, deadline, auto-touch or scheduled press. New
        // frames or presses end the sleep early through the notify.
        changed_.wait_until(lock, wake);
    }
}

// Drains the queue during a wait and drops continuation frames. A cancel on the waiting channel
// ends the wait. INIT is answered; on the waiting channel it also aborts the wait. Cancels on
// other channels are ignored, and any other new request is told ChannelBusy.
std::optional<VirtualKey::Impl::Presence> VirtualKey::Impl::TrafficWhileWaiting(
    std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
    while (!transport_.inbound.empty()) {
        Report frame = transport_.inbound.front();
        transport_.inbound.pop_front();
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

// Aborted has no status of its own and falls through to OperationDenied.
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

// An aborted wait yields no reply, since the key stopped or lost power, or its channel was
// resynchronised. Every other outcome becomes a status-only answer.
std::optional<Bytes> VirtualKey::Impl::NotGiven(Presence p) {
    if (p == Presence::Aborted) return std::nullopt;
    return Status(PresenceStatus(p));
}

// U2F has no blocking wait; the host repeats the request. A new wait starts when none is marked or
// the last poll is more than 1 s old, and it is counted once. Example with 300 ms auto-touch:
// polls at 0, 200 and 400 ms begin the wait at 0 and succeed at 400.
bool VirtualKey::Impl::U2fPresence() {
    const auto now = Clock::now();
    if (!touch_.waiting || now - touch_.u2fLastPoll > kU2fPollGap) {
        touch_.u2fWaitSince = now;
        ++counters_.presenceRequests;
    }
    touch_.u2fLastPoll = now;
    if (touch_.ConsumePress(now) || (touch_.autoTouch && now >= touch_.u2fWaitSince + *touch_.autoTouch)) {
        touch_.waiting = false;
        changed_.notify_all();
        return true;
    }
    touch_.waiting = true;
    changed_.notify_all();
    return false;
}

// A U2F-only key's waiting flag goes stale once the host stops polling for over 1 s. For other
// profiles the flag is exact, because WaitForPresence clears it on exit.
bool VirtualKey::Impl::WaitingLocked() const {
    if (!touch_.waiting) return false;
    return options_.profile != KeyProfile::U2fOnly || Clock::now() - touch_.u2fLastPoll <= kU2fPollGap;
}

}  // namespace VeyraKeyManager::VirtualKeys
