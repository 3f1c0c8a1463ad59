// Kestu probe decision table, the name tests and the verdict registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "native/CoreErrors.h"
#include "services/KestuKeyDetector.h"
#include "services/KestuKeyRegistry.h"
#include "services/TextRules.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Kestu::KestuKeyDetector;
using Core::Kestu::KestuKeyRegistry;
using Core::Kestu::KestuKeyStatus;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// Every row below puts this exact length into a user id; the SilentOtherLengths row uses one less,
// one more and zero, which shows that only this exact length counts as the marker.
constexpr size_t kMarker = KestuKeyDetector::MarkerUserIdLength;

// One row of the probe's decision table. It holds the status and user-id lengths of the silent
// attempt, whether a touch may be asked for, what a touch attempt answers, and the verdict Probe
// must return.
struct ProbeCase {
    const char* name;
    // The status returned by the first GetAssertion call, which is the silent one.
    int32_t silentStatus;
    // The user-id lengths, one per assertion that the silent answer carries; an empty vector means
    // the answer holds no assertions.
    std::vector<size_t> silentUserIds;
    // Passed to Probe as its second argument.
    bool touchAllowed;
    std::optional<int32_t> touchStatus;  // absent: no touch attempt expected
    std::vector<size_t> touchUserIds;
    KestuKeyStatus expected;
};

// Lets gtest print a row by its name alone when a case fails.
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class KestuProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// Checks the verdict, and also how many requests Probe made and what each one asked for.
TEST_P(KestuProbeTest, DecidesFromTheKeysAnswers) {
    const ProbeCase& c = GetParam();
    NiceSession session;
    // Every request Probe makes is recorded here, so both attempts can be checked after Probe
    // returns.
    std::vector<N::AssertionRequest> requests;
    // The first call is answered from the silent columns and every later call from the touch
    // columns. A row without a touch status still gets an answer to an unexpected second call, and
    // the size check below fails that row.
    EXPECT_CALL(session, GetAssertion(_, _, _))
        .WillOnce(Invoke(
            [&](const N::AssertionRequest& r, std::vector<N::AssertionResult>& out, std::stop_token t) {
                requests.push_back(r);
                return AnswerAssertion(c.silentStatus, c.silentUserIds)(r, out, t);
            }))
        .WillRepeatedly(Invoke(
            [&](const N::AssertionRequest& r, std::vector<N::AssertionResult>& out, std::stop_token t) {
                requests.push_back(r);
                return AnswerAssertion(c.touchStatus.value_or(0), c.touchUserIds)(r, out, t);
            }));

    // A default-constructed stop_token can never be stopped, so cancellation plays no part in this
    // table.
    EXPECT_EQ(KestuKeyDetector::Probe(session, c.touchAllowed, {}), c.expected);

    // This count is the only check of whether a touch attempt was made. In SilentTimeout, for
    // example, touch is allowed but only one request may happen. A touch attempt is made only in
    // the Touch rows, whose silent status is 0x2B or 0x2C and which allow a touch.
    ASSERT_EQ(requests.size(), c.touchStatus.has_value() ? 2u : 1u);
    // The silent attempt goes to the marker relying party without user presence, with a 5000 ms
    // timeout and a 32-byte client data hash.
    EXPECT_EQ(requests[0].RpId, KestuKeyDetector::MarkerRpId);
    EXPECT_FALSE(requests[0].UserPresence);
    EXPECT_EQ(requests[0].TimeoutMs, 5000);
    EXPECT_EQ(requests[0].ClientDataHash.size(), 32u);
    // The touch attempt asks for user presence, has a 30000 ms timeout, and goes to the same
    // relying party.
    if (requests.size() == 2) {
        EXPECT_TRUE(requests[1].UserPresence);
        EXPECT_EQ(requests[1].TimeoutMs, 30000);
        EXPECT_EQ(requests[1].RpId, KestuKeyDetector::MarkerRpId);
        EXPECT_EQ(requests[1].ClientDataHash, requests[0].ClientDataHash) << "one hash for both attempts";
    }
}

// The test names come from each row's name, so they must stay valid gtest identifiers. In these
// rows a marker-length user id anywhere in the answer means KestuKey, and the no-credentials
// status or assertions without the marker mean NotKestuKey. Statuses that prove neither mean
// Unconfirmed unless a touch attempt then decides.
INSTANTIATE_TEST_SUITE_P(
    DecisionTable, KestuProbeTest,
    ::testing::Values(
        ProbeCase{"SilentMarker", 0, {kMarker}, false, std::nullopt, {}, KestuKeyStatus::KestuKey},
        ProbeCase{
            "SilentMarkerAmongOthers", 0, {16, kMarker}, true, std::nullopt, {}, KestuKeyStatus::KestuKey},
        ProbeCase{"SilentOtherLengths",
                  0,
                  {kMarker - 1, kMarker + 1, 0},
                  false,
                  std::nullopt,
                  {},
                  KestuKeyStatus::NotKestuKey},
        ProbeCase{"SilentNoAssertions", 0, {}, true, std::nullopt, {}, KestuKeyStatus::NotKestuKey},
        ProbeCase{"SilentNoCredentials", 0x2E, {}, true, std::nullopt, {}, KestuKeyStatus::NotKestuKey},
        ProbeCase{"SilentUnsupportedNoTouch", 0x2B, {}, false, std::nullopt, {}, KestuKeyStatus::Unconfirmed},
        ProbeCase{
            "SilentInvalidOptionNoTouch", 0x2C, {}, false, std::nullopt, {}, KestuKeyStatus::Unconfirmed},
        ProbeCase{"SilentTimeout", 0x3A, {}, true, std::nullopt, {}, KestuKeyStatus::Unconfirmed},
        ProbeCase{"SilentTransportFailure", 9, {}, false, std::nullopt, {}, KestuKeyStatus::Unconfirmed},
        ProbeCase{"TouchMarker", 0x2B, {}, true, 0, {kMarker}, KestuKeyStatus::KestuKey},
        ProbeCase{"TouchOtherLength", 0x2C, {}, true, 0, {64}, KestuKeyStatus::NotKestuKey},
        ProbeCase{"TouchNoCredentials", 0x2B, {}, true, 0x2E, {}, KestuKeyStatus::NotKestuKey},
        ProbeCase{"TouchTimesOut", 0x2B, {}, true, 0x3A, {}, KestuKeyStatus::Unconfirmed},
        ProbeCase{"TouchRefused", 0x2B, {}, true, 0x27, {}, KestuKeyStatus::Unconfirmed}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Cancellation always ends in FidoOperationCancelled. This happens whether it comes from the 0x2D
// status in either attempt or from the token, and even when the silent answer had already decided,
// as with no credentials or a marker.
TEST(KestuProbeCancellationTest, CancelledStatusOrTokenFailsWithCancellation) {
    struct Case {
        const char* name;
        int32_t silent;
        bool touchAllowed;
        int32_t touch;
        bool cancelTokenDuringSilent;
    };
    const Case cases[] = {
        {"silent 0x2D", 0x2D, false, 0, false},
        {"touch 0x2D", 0x2B, true, 0x2D, false},
        {"token cancelled after no credentials", 0x2E, false, 0, true},
        {"token cancelled after a marker", 0, true, 0, true},
    };
    // Each case gets a fresh mock and stop_source, so a stop requested in one case cannot leak
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiceSession session;
        std::stop_source source;
        EXPECT_CALL(session, GetAssertion(_, _, _))
            .WillOnce(Invoke(
                [&](const N::AssertionRequest& r, std::vector<N::AssertionResult>& out, std::stop_token t) {
                    // The stop is requested inside the silent call, so the token is already
                    // stopped when Probe looks at the answer. That answer still carries a
                    // marker-length user id.
                    if (c.cancelTokenDuringSilent) source.request_stop();
                    return AnswerAssertion(c.silent, {kMarker})(r, out, t);
                }))
            .WillRepeatedly(Invoke(AnswerAssertion(c.touch)));
        // In the "token cancelled after a marker" case the answer alone would be KestuKey. The
        // expected throw shows that the stopped token wins over that verdict.
        EXPECT_THROW(KestuKeyDetector::Probe(session, c.touchAllowed, source.get_token()),
                     N::FidoOperationCancelled);
    }
}

// Two separate probes must send different client data hashes, while the two attempts within one
// probe share one hash (checked in the decision table).
TEST(KestuProbeHashTest, EachProbeDrawsAFreshHash) {
    NiceSession session;
    std::vector<std::vector<uint8_t>> hashes;
    // ON_CALL rather than EXPECT_CALL, because the number of calls is checked through
    // hashes.size(). Answering with the no-credentials status ends each probe after its silent
    // attempt.
    ON_CALL(session, GetAssertion(_, _, _))
        .WillByDefault(
            Invoke([&](const N::AssertionRequest& r, std::vector<N::AssertionResult>&, std::stop_token) {
                hashes.push_back(r.ClientDataHash);
                return 0x2E;
            }));
    KestuKeyDetector::Probe(session, false, {});
    KestuKeyDetector::Probe(session, false, {});
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_NE(hashes[0], hashes[1]);
}

// The product pattern matches case-insensitively and only in the product name ("my veyrakey" is
// true, while "VeyraKey Inc." as manufacturer is false). The other pattern counts in either name.
// If both names are absent, the answer is false.
TEST(KestuCandidateTest, NameTest) {
    struct Case {
        std::optional<std::string> product;
        std::optional<std::string> manufacturer;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {"VeyraKey Bio", "Someone", true},
        {"my veyrakey", std::nullopt, true},
        {"CORVALITH token", std::nullopt, true},
        {"Generic", "CORVALITH Ltd.", true},
        {"Generic", "VeyraKey Inc.", false},  // the product pattern counts only in the product name
        {"Generic", "Simulator", false},
    };
    for (const Case& c : cases) {
        // An absent name is shown as <null> in the trace.
        SCOPED_TRACE(c.product.value_or("<null>") + " / " + c.manufacturer.value_or("<null>"));
        EXPECT_EQ(KestuKeyDetector::IsCandidate(c.product, c.manufacturer), c.expected);
    }
}

// IsCandidatePath answers true whenever it cannot rule the key out: when there is no enumerator,
// when the path is unlisted (hidraw9), or when the enumerator throws. "/DEV/HIDRAW1" gives false
// like "/dev/hidraw1", so the lookup ignores letter case and finds the plain key. A case-sensitive
// lookup would have missed it and answered true.
TEST(KestuCandidateTest, CandidatePathLooksTheKeyUpAndErsOnTheSideOfProbing) {
    // Entry one is a plain product name, so it is not a candidate; entry two carries the product
    // pattern.
    FakeEnumerator enumerator;
    enumerator.Entries = {Entry("/dev/hidraw1", "Plain Key", "Acme"),
                          Entry("/dev/hidraw2", "VeyraKey", "Acme")};
    EXPECT_TRUE(KestuKeyDetector::IsCandidatePath(nullptr, "/dev/hidraw1"));
    EXPECT_FALSE(KestuKeyDetector::IsCandidatePath(&enumerator, "/dev/hidraw1"));
    EXPECT_FALSE(KestuKeyDetector::IsCandidatePath(&enumerator, "/DEV/HIDRAW1"));
    EXPECT_TRUE(KestuKeyDetector::IsCandidatePath(&enumerator, "/dev/hidraw2"));
    EXPECT_TRUE(KestuKeyDetector::IsCandidatePath(&enumerator, "/dev/hidraw9"));
    enumerator.Throws = true;
    EXPECT_TRUE(KestuKeyDetector::IsCandidatePath(&enumerator, "/dev/hidraw1"));
}

// These checks pin only the rp id's length of 26 and that it contains a dot.
TEST(KestuMarkerTest, MarkerConstantsHaveTheirFixedForm) {
    EXPECT_EQ(KestuKeyDetector::MarkerRpId.size(), 26u);
    EXPECT_NE(KestuKeyDetector::MarkerRpId.find('.'), std::string_view::npos);
}

class KestuRegistryTest : public RegistryCleanTest {};

// Only verdicts are kept: an undecided probe neither records one nor replaces one.
TEST_F(KestuRegistryTest, GetSetIgnoreLetterCaseAndReplaceOnlyWithAVerdict) {
    // Trace of Get and Set. An Unconfirmed Set on an empty registry stores nothing. NotKestuKey is
    // stored and found through an upper-case path. A later Unconfirmed under another case leaves
    // it as it is. KestuKey then replaces it.
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001").has_value());
    KestuKeyRegistry::Set("/dev/hidraw1@0003:5E2D:0C41.0001", KestuKeyStatus::Unconfirmed);
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001").has_value());
    KestuKeyRegistry::Set("/dev/hidraw1@0003:5E2D:0C41.0001", KestuKeyStatus::NotKestuKey);
    EXPECT_EQ(KestuKeyRegistry::Get("/DEV/HIDRAW1@0003:5E2D:0C41.0001"), KestuKeyStatus::NotKestuKey);
    KestuKeyRegistry::Set("/DEV/hidraw1@0003:5E2D:0C41.0001", KestuKeyStatus::Unconfirmed);
    EXPECT_EQ(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001"), KestuKeyStatus::NotKestuKey);
    KestuKeyRegistry::Set("/DEV/hidraw1@0003:5E2D:0C41.0001", KestuKeyStatus::KestuKey);
    EXPECT_EQ(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001"), KestuKeyStatus::KestuKey);
}

// Prune keeps an entry only if its path matches one of the given paths, ignoring case. A given
// path without an entry (hidraw7) is not added, and an empty list removes everything.
TEST_F(KestuRegistryTest, PruneKeepsOnlyLivePathsWhateverTheirCase) {
    KestuKeyRegistry::Set("/dev/hidraw1@0003:5E2D:0C41.0001", KestuKeyStatus::KestuKey);
    KestuKeyRegistry::Set("/dev/hidraw2@0003:5E2D:0C41.0002", KestuKeyStatus::NotKestuKey);
    KestuKeyRegistry::Prune({"/DEV/HIDRAW1@0003:5E2D:0C41.0001", "/dev/hidraw7@0003:5E2D:0C41.0007"});
    EXPECT_EQ(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001"), KestuKeyStatus::KestuKey);
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw2@0003:5E2D:0C41.0002").has_value());
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw7@0003:5E2D:0C41.0007").has_value());
    KestuKeyRegistry::Prune({});
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:5E2D:0C41.0001").has_value());
}

// A bare node names whichever key is on it when it is opened: no verdict is kept under one.
TEST_F(KestuRegistryTest, NoVerdictIsKeptUnderABareHidrawNode) {
    // The bare node is refused in either letter case. The stored /sim/key below shows that other
    // paths without an "@" suffix are kept.
    for (const char* bare : {"/dev/hidraw0", "/DEV/HIDRAW0"}) {
        KestuKeyRegistry::Set(bare, KestuKeyStatus::NotKestuKey);
        EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw0").has_value()) << bare;
    }
    KestuKeyRegistry::Set("/sim/key", KestuKeyStatus::NotKestuKey);
    EXPECT_EQ(KestuKeyRegistry::Get("/sim/key"), KestuKeyStatus::NotKestuKey);
}

// Paths are the same key when they are equal after Unicode simple case folding, not only in
// the ASCII letters; full foldings (one letter to two) and Turkic dotted/dotless i are not used.
struct PathCasePair {
    // The path the entry is stored under.
    const char* stored;
    // The path used for Get and for Prune.
    const char* lookedUp;
    // Whether the two paths must count as one key.
    bool sameKey;
};

// Prints both paths of a pair in a failure message.
void PrintTo(const PathCasePair& pair, std::ostream* os) {
    *os << '"' << pair.stored << "\" ~ \"" << pair.lookedUp << '"';
}

class KestuRegistryCaseTest : public RegistryCleanTest, public testing::WithParamInterface<PathCasePair> {};

// Checks that TextRules::EqualsIgnoreCase and the registry agree on each pair. Get with lookedUp
// must find the entry, and Prune with only lookedUp must keep the stored entry, exactly when the
// two fold alike.
TEST_P(KestuRegistryCaseTest, FindsTheEntryExactlyWhenThePathsFoldAlike) {
    const PathCasePair& pair = GetParam();
    EXPECT_EQ(Core::TextRules::EqualsIgnoreCase(pair.stored, pair.lookedUp), pair.sameKey);
    KestuKeyRegistry::Set(pair.stored, KestuKeyStatus::KestuKey);
    EXPECT_EQ(KestuKeyRegistry::Get(pair.lookedUp).has_value(), pair.sameKey);
    KestuKeyRegistry::Prune({pair.lookedUp});
    EXPECT_EQ(KestuKeyRegistry::Get(pair.stored).has_value(), pair.sameKey);
}

// Names are "pair" plus the row index, since the paths cannot serve as test names. The last two
// rows hold bytes that are not UTF-8: identical byte sequences match, and differing ones are not
// folded into each other.
INSTANTIATE_TEST_SUITE_P(
    Paths, KestuRegistryCaseTest,
    testing::Values(PathCasePair{"/dev/Cl\u00C9", "/dev/cl\u00E9", true},          // É / é
                    PathCasePair{"/dev/\u03A3\u03C3", "/dev/\u03C2\u03C2", true},  // Σ σ / ς ς
                    PathCasePair{"/dev/\u041A\u041B\u042E\u0427", "/dev/\u043A\u043B\u044E\u0447",
                                 true},                                        // КЛЮЧ / ключ
                    PathCasePair{"/dev/\u212A", "/dev/k", true},               // KELVIN SIGN / k
                    PathCasePair{"/dev/\u01C4", "/dev/\u01C5", true},          // DŽ / Dž
                    PathCasePair{"/dev/\U00010400", "/dev/\U00010428", true},  // Deseret, four bytes
                    PathCasePair{"/dev/stra\u00DFe", "/dev/STRASSE", false},   // ß only folds fully
                    PathCasePair{"/dev/\u0131", "/dev/i", false},              // dotless i
                    PathCasePair{"/dev/\u00E9", "/dev/e", false},
                    PathCasePair{"/dev/\xFF\xC3", "/dev/\xFF\xC3", true},  // not UTF-8: bytes as they are
                    PathCasePair{"/dev/\xC3", "/dev/\xE3", false}),
    [](const auto& test) { return "pair" + std::to_string(test.index); });

}  // namespace
}  // namespace VeyraKeyManager::Tests
