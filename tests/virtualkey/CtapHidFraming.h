// CTAPHID framing over 64-byte reports, without any transport or command logic: splitting a
// message into an initialisation report and its continuations, and assembling the reports a
// host sends back into messages.
//
//   initialisation: CID(4) CMD|0x80 BCNTH BCNTL DATA(57)
//   continuation:   CID(4) SEQ(0..0x7F) DATA(59)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VeyraKeyManager::VirtualKeys::CtapHid {

using Report = std::array<std::uint8_t, 64>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBroadcastChannel = 0xFFFFFFFF;
// The longest message: one initialisation report and 128 continuations.
constexpr std::size_t kMaxMessage = 7609;
constexpr std::size_t kInitData = 57;
constexpr std::size_t kContinuationData = 59;

std::uint32_t ChannelOf(const Report& report);
bool IsInitialisation(const Report& report);
// The command of an initialisation report (with its 0x80 bit).
std::uint8_t CommandOf(const Report& report);
// The message length an initialisation report announces.
std::size_t AnnouncedLength(const Report& report);
Bytes Be32(std::uint32_t value);

// The reports that carry payload on the channel as command cmd.
std::vector<Report> Split(std::uint32_t channel, std::uint8_t cmd, const Bytes& payload);

struct Message {
    std::uint32_t channel = 0;
    std::uint8_t cmd = 0;
    Bytes data;
};

// What one report did to the message being assembled.
struct Assembly {
    enum class Outcome {
        Pending,   // taken, the message is not complete yet
        Complete,  // message holds the whole message
        Error,     // answer error (a CTAPHID error code) on channel
        Ignored,   // a stray continuation
    };
    Outcome outcome = Outcome::Ignored;
    std::uint32_t channel = 0;
    std::uint8_t error = 0;
    Message message;
};

// Assembles one message at a time, as a key with one buffer does. INIT and CANCEL reports are
// the key's own business and never reach it.
class Assembler {
public:
    Assembly Add(const Report& report);
    // Drops a message in progress on the channel (an INIT on it resynchronises).
    void Abort(std::uint32_t channel);
    void Clear();

private:
    bool active_ = false;
    std::uint32_t channel_ = 0;
    std::uint8_t cmd_ = 0;
    std::size_t total_ = 0;
    std::uint8_t nextSeq_ = 0;
    Bytes data_;
};

}  // namespace VeyraKeyManager::VirtualKeys::CtapHid
