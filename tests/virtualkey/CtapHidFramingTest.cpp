// CTAPHID framing on its own: messages split into reports and assembled back, and the errors a
// key answers to reports out of order.
#include <gtest/gtest.h>

#include "CtapCodes.h"
#include "CtapHidFraming.h"

namespace VeyraKeyManager::VirtualKeys::CtapHid {
namespace {

constexpr std::uint32_t kChannel = 0x01020304;
constexpr std::uint32_t kOtherChannel = 0x0A0B0C0D;
using Outcome = Assembly::Outcome;

Bytes Payload(std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return payload;
}

class FramingRoundTrip : public ::testing::TestWithParam<std::size_t> {};

// One initialisation report carries 57 bytes, each continuation 59 more.
TEST_P(FramingRoundTrip, SplitReportsAssembleIntoTheSameMessage) {
    const Bytes payload = Payload(GetParam());
    const std::vector<Report> reports = Split(kChannel, CtapHidCommand::Cbor, payload);
    const std::size_t continuations =
        payload.size() <= kInitData
            ? 0
            : (payload.size() - kInitData + kContinuationData - 1) / kContinuationData;
    ASSERT_EQ(reports.size(), 1 + continuations);
    EXPECT_EQ(ChannelOf(reports.front()), kChannel);
    EXPECT_TRUE(IsInitialisation(reports.front()));
    EXPECT_EQ(CommandOf(reports.front()), CtapHidCommand::Cbor);
    EXPECT_EQ(AnnouncedLength(reports.front()), payload.size());

    Assembler assembler;
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i + 1][4], i) << "sequence number";
        EXPECT_EQ(assembler.Add(reports[i]).outcome, Outcome::Pending);
    }
    const Assembly last = assembler.Add(reports.back());
    ASSERT_EQ(last.outcome, Outcome::Complete);
    EXPECT_EQ(last.message.channel, kChannel);
    EXPECT_EQ(last.message.cmd, CtapHidCommand::Cbor);
    EXPECT_EQ(last.message.data, payload);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramingRoundTrip,
                         ::testing::Values(0, 1, 57, 58, 116, 117, 1200, kMaxMessage));

TEST(FramingErrors, OutOfOrderBusyTooLongAndStrayReports) {
    const std::vector<Report> reports = Split(kChannel, CtapHidCommand::Cbor, Payload(200));
    Assembler assembler;
    ASSERT_EQ(assembler.Add(reports[0]).outcome, Outcome::Pending);

    // Another channel while a message is being assembled: busy, and the message goes on.
    const Assembly busy = assembler.Add(Split(kOtherChannel, CtapHidCommand::Ping, Payload(3)).front());
    EXPECT_EQ(busy.outcome, Outcome::Error);
    EXPECT_EQ(busy.channel, kOtherChannel);
    EXPECT_EQ(busy.error, CtapHidError::ChannelBusy);
    ASSERT_EQ(assembler.Add(reports[1]).outcome, Outcome::Pending);

    // A continuation out of sequence ends the message.
    const Assembly skipped = assembler.Add(reports[3]);
    EXPECT_EQ(skipped.outcome, Outcome::Error);
    EXPECT_EQ(skipped.error, CtapHidError::InvalidSequence);
    EXPECT_EQ(assembler.Add(reports[2]).outcome, Outcome::Ignored) << "stray continuation";

    // A message longer than the key takes.
    Report tooLong = Split(kChannel, CtapHidCommand::Cbor, {}).front();
    tooLong[5] = static_cast<std::uint8_t>((kMaxMessage + 1) >> 8);
    tooLong[6] = static_cast<std::uint8_t>(kMaxMessage + 1);
    const Assembly refused = assembler.Add(tooLong);
    EXPECT_EQ(refused.outcome, Outcome::Error);
    EXPECT_EQ(refused.error, CtapHidError::InvalidLength);

    // Abort drops the message in progress on its channel only.
    ASSERT_EQ(assembler.Add(reports[0]).outcome, Outcome::Pending);
    assembler.Abort(kOtherChannel);
    EXPECT_EQ(assembler.Add(reports[1]).outcome, Outcome::Pending);
    assembler.Abort(kChannel);
    EXPECT_EQ(assembler.Add(reports[2]).outcome, Outcome::Ignored);
}

}  // namespace
}  // namespace VeyraKeyManager::VirtualKeys::CtapHid
