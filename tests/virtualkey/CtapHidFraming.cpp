/*
 * Splits outgoing CTAPHID messages into 64-byte reports and assembles incoming reports back into
 * messages. Header fields sit at fixed offsets: the channel is big-endian in bytes 0–3, the
 * command or sequence number in byte 4, and an initialisation report's big-endian length in bytes
 * 5–6. Assembler holds at most one message at a time. An initialisation report starts that
 * message, continuations on the same channel append to it in sequence, and it completes once the
 * announced length has arrived.
 */
#include "CtapHidFraming.h"

#include <algorithm>

#include "CtapCodes.h"

namespace VeyraKeyManager::VirtualKeys::CtapHid {

std::uint32_t ChannelOf(const Report& r) {
    return (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) | r[3];
}

bool IsInitialisation(const Report& report) {
    return (report[4] & 0x80) != 0;
}

std::uint8_t CommandOf(const Report& report) {
    return report[4];
}

std::size_t AnnouncedLength(const Report& report) {
    return (std::size_t{report[5]} << 8) | report[6];
}

Bytes Be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::vector<Report> Split(std::uint32_t channel, std::uint8_t cmd, const Bytes& payload) {
    std::vector<Report> reports;
    Report frame{};
    const Bytes channelBytes = Be32(channel);
    std::copy(channelBytes.begin(), channelBytes.end(), frame.begin());
    frame[4] = cmd;
    frame[5] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[6] = static_cast<std::uint8_t>(payload.size());
    // For a 200-byte payload the first report carries 57 bytes, then three continuations carry 59,
    // 59 and 25 bytes with sequences 0, 1 and 2. An empty payload gives one report. Unused bytes
    // stay zero.
    std::size_t offset = std::min(payload.size(), kInitData);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(offset), frame.begin() + 7);
    reports.push_back(frame);
    std::uint8_t seq = 0;
    while (offset < payload.size()) {
        frame.fill(0);
        std::copy(channelBytes.begin(), channelBytes.end(), frame.begin());
        // A kMaxMessage payload uses sequences 0 to 127.
        frame[4] = seq++;
        const std::size_t n = std::min(payload.size() - offset, kContinuationData);
        std::copy(payload.begin() + static_cast<long>(offset),
                  payload.begin() + static_cast<long>(offset + n), frame.begin() + 5);
        offset += n;
        reports.push_back(frame);
    }
    return reports;
}

Assembly Assembler::Add(const Report& report) {
    const std::uint32_t channel = ChannelOf(report);
    const auto error = [&](std::uint8_t code) {
        return Assembly{Assembly::Outcome::Error, channel, code, {}};
    };
    // An initialisation report on the channel being assembled restarts the message and drops what
    // was collected. On another channel it is refused as busy, and the message in progress goes
    // on.
    if (IsInitialisation(report)) {
        if (active_ && channel_ != channel) return error(CtapHidError::ChannelBusy);
        const std::size_t total = AnnouncedLength(report);
        if (total > kMaxMessage) return error(CtapHidError::InvalidLength);
        active_ = true;
        channel_ = channel;
        cmd_ = CommandOf(report);
        total_ = total;
        nextSeq_ = 0;
        data_.assign(report.begin() + 7, report.begin() + 7 + static_cast<long>(std::min(total, kInitData)));
    } else {
        // A continuation with no message in progress, or on another channel, gives the default
        // Assembly, which is Ignored.
        if (!active_ || channel_ != channel) return {};
        if (report[4] != nextSeq_) {
            active_ = false;
            return error(CtapHidError::InvalidSequence);
        }
        ++nextSeq_;
        // Takes only the bytes still owed, so the zero padding of the last report is dropped. The
        // subtraction cannot underflow, because completion is checked after every report.
        const std::size_t n = std::min(total_ - data_.size(), kContinuationData);
        data_.insert(data_.end(), report.begin() + 5, report.begin() + 5 + static_cast<long>(n));
    }
    // An announced length of 0 completes on the initialisation report itself.
    if (data_.size() < total_) return {Assembly::Outcome::Pending, channel, 0, {}};
    active_ = false;
    return {Assembly::Outcome::Complete, channel, 0, Message{channel_, cmd_, std::move(data_)}};
}

void Assembler::Abort(std::uint32_t channel) {
    if (active_ && channel_ == channel) active_ = false;
}

// Resets every field to its default, dropping any message in progress on any channel.
void Assembler::Clear() {
    *this = Assembler{};
}

}  // namespace VeyraKeyManager::VirtualKeys::CtapHid
