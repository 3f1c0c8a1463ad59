// Device listing over fake sessions: order and filters, the Kestu rules of the full
// listing and the manifest, capability fallbacks and failures of single keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ServicesTestSupport.h"
#include "native/CoreErrors.h"
#include "native/FidoStatusCodes.h"
#include "services/FidoDeviceService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Kestu::KestuKeyDetector;
using Core::Kestu::KestuKeyRegistry;
using Core::Kestu::KestuKeyStatus;
using Core::Models::FidoDeviceInfo;
using Core::Services::FidoDeviceService;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// KestuKeyRegistry is process-wide static state reached through static Set/Get. The cases below
// clear it, or call ForgetKnownKeys, between runs so verdicts do not leak from one case to the
// next.
class FidoDeviceServiceTest : public RegistryCleanTest {
protected:
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
    FidoDeviceService service{logger, factory, enumerator};

    // Registers the entry in the enumerator's list and a matching fake session in the factory. The
    // listed order is therefore the order of Attach calls.
    std::shared_ptr<NiceSession> Attach(N::DeviceEntry entry) {
        enumerator->Entries.push_back(entry);
        return factory->AddKey(entry.Path);
    }

    // Full opens and probes each key. Manifest builds its rows from enumerator entries only; the
    // manifest test shows it opens nothing.
    std::vector<FidoDeviceInfo> Full() { return service.EnumerateDevicesAsync().get(); }
    std::vector<FidoDeviceInfo> Manifest() { return service.GetManifestDevicesAsync().get(); }
};

TEST_F(FidoDeviceServiceTest, NoKeysGiveEmptyListsAndLogCountZero) {
    EXPECT_TRUE(Full().empty());
    EXPECT_TRUE(Manifest().empty());
    // Both listings run, but only one manifest-count debug line is logged, so just one of the two
    // listings writes it.
    const auto starts = logger->WithTemplate("fido_dev_info_manifest 偵測到 {Count} 個裝置");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Values.at("Count"), "0");
    EXPECT_EQ(starts[0].Level, Core::Services::LogLevel::Debug);
}

TEST_F(FidoDeviceServiceTest, ListsKeysInEnumeratorOrderWithoutWindowsHello) {
    Attach(Entry("/dev/hidraw2@0003:3A7D:0201.0002", "Key B"));
    Attach(Entry("WINDOWS://hello", "Any"));
    Attach(Entry("/dev/hidraw5@0003:3A7D:0201.0005", "Windows Hello", "MICROSOFT"));
    Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "Key A"));
    // Two entries are hidden: one by its path prefix, whatever the product, and one by its product
    // and manufacturer names. The registry entry was set with different letter case, yet it is
    // pruned along with the hidden entry, so registry paths match without regard to case. The
    // hidden entry is never opened.
    KestuKeyRegistry::Set("windows://HELLO", KestuKeyStatus::NotKestuKey);

    EXPECT_EQ(Paths(Full()), (std::vector<std::string>{"/dev/hidraw2@0003:3A7D:0201.0002",
                                                       "/dev/hidraw1@0003:3A7D:0201.0001"}));
    EXPECT_EQ(Paths(Manifest()), (std::vector<std::string>{"/dev/hidraw2@0003:3A7D:0201.0002",
                                                           "/dev/hidraw1@0003:3A7D:0201.0001"}));
    EXPECT_FALSE(KestuKeyRegistry::Get("windows://hello").has_value()) << "pruned with the hidden entry";
    EXPECT_FALSE(factory->WasOpened("WINDOWS://hello"));
}

// The entry's negative vendor id passes through unchanged. SupportsBiometrics comes from UV
// support alone, and ExistingCredentials stays empty here. The session is disposed exactly once.
TEST_F(FidoDeviceServiceTest, FullListingOpensEachKeyWithABoundedGateWaitAndReportsWhatItIs) {
    auto session = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "Key A", "Acme"));
    enumerator->Entries[0].VendorId = -32000;
    enumerator->Entries[0].ProductId = 0x0102;
    ON_CALL(*session, SupportsUv()).WillByDefault(Return(true));
    ON_CALL(*session, HasPin()).WillByDefault(Return(true));
    N::CborInfo info;
    info.MaxPinLength = 32;
    info.MinPinLength = 6;
    info.RkRemaining = 20;
    info.CtapVersion = "CTAP2.1";
    ON_CALL(*session, GetCborInfo()).WillByDefault(Return(info));
    EXPECT_CALL(*session, Dispose()).Times(1);

    const auto devices = Full();
    ASSERT_EQ(devices.size(), 1u);
    const FidoDeviceInfo& d = devices[0];
    EXPECT_EQ(d.ProductName, "Key A");
    EXPECT_EQ(d.Manufacturer, "Acme");
    EXPECT_EQ(d.VendorId, -32000);
    EXPECT_EQ(d.ProductId, 0x0102);
    EXPECT_TRUE(d.IsFido2);
    EXPECT_FALSE(d.KestuPending);
    EXPECT_TRUE(d.Capabilities.HasPin);
    EXPECT_TRUE(d.Capabilities.SupportsCredman);
    EXPECT_TRUE(d.Capabilities.SupportsBiometrics) << "from UV support";
    EXPECT_EQ(d.Capabilities.MaxPinLength, 32);
    EXPECT_EQ(d.Capabilities.MinPinLength, 6);
    EXPECT_EQ(d.Capabilities.RemainingCredentials, 20);
    EXPECT_FALSE(d.Capabilities.ExistingCredentials.has_value());
    EXPECT_EQ(d.Capabilities.CtapVersion, "CTAP2.1");
    // Opens records each (path, gate wait in ms) pair. 2000 is the bounded gate wait the full
    // listing gives each key.
    EXPECT_EQ(factory->Opens(),
              (std::vector<std::pair<std::string, int32_t>>{{"/dev/hidraw1@0003:3A7D:0201.0001", 2000}}));

    // Log entries are looked up by their unrendered template. The rendered text shows booleans as
    // True.
    const auto listed = logger->WithTemplate("裝置 {Name} ({Path}): FIDO2={F2}, Credman={CM}");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Rendered, "裝置 Key A (/dev/hidraw1@0003:3A7D:0201.0001): FIDO2=True, Credman=True");
}

// A PIN limit of 0 or below falls back to 63 for the maximum and 4 for the minimum. Any negative
// remaining-credential count gives no value, while 0 is a real count and is kept. Example:
// "negative" (-5, -1, -7) yields 63, 4 and nullopt.
TEST_F(FidoDeviceServiceTest, CapabilityFallbacks) {
    struct Case {
        const char* name;
        int32_t maxPin;
        int32_t minPin;
        int64_t rkRemaining;
        int expectedMax;
        int expectedMin;
        std::optional<int64_t> expectedRemaining;
    };
    const Case cases[] = {
        {"zeros", 0, 0, -1, 63, 4, std::nullopt},
        {"negative", -5, -1, -7, 63, 4, std::nullopt},
        {"reported", 12, 8, 0, 12, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        N::CborInfo info;
        info.MaxPinLength = c.maxPin;
        info.MinPinLength = c.minPin;
        info.RkRemaining = c.rkRemaining;
        NiceSession session;
        session.BehaveAsPlainKey();
        ON_CALL(session, GetCborInfo()).WillByDefault(Return(info));
        const auto caps = FidoDeviceService::BuildCapabilities(session).value();
        EXPECT_EQ(caps.MaxPinLength, c.expectedMax);
        EXPECT_EQ(caps.MinPinLength, c.expectedMin);
        EXPECT_EQ(caps.RemainingCredentials, c.expectedRemaining);
    }
}

// The UvModality bit 0x002 sets SupportsBiometrics, while 0x004 alone does not.
TEST_F(FidoDeviceServiceTest, BiometricsFromTheAuthenticatorInformation) {
    NiceSession session;
    session.BehaveAsPlainKey();
    N::CborInfo info;
    info.UvModality = 0x002;  // fingerprint
    ON_CALL(session, GetCborInfo()).WillByDefault(Return(info));
    EXPECT_TRUE(FidoDeviceService::BuildCapabilities(session)->SupportsBiometrics);
    info.UvModality = 0x004;  // passcode only
    ON_CALL(session, GetCborInfo()).WillByDefault(Return(info));
    EXPECT_FALSE(FidoDeviceService::BuildCapabilities(session)->SupportsBiometrics);
}

// A non-FIDO2 key still gets a row, built from the manifest defaults: 63, 4, "CTAP2" and no
// remaining count. HasPin reads false because PIN support is absent. Both the Kestu probe and the
// info query are skipped, so no verdict is recorded.
TEST_F(FidoDeviceServiceTest, NonFido2KeyIsListedWithDefaultsAndNeitherProbedNorAskedForInfo) {
    auto session = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey U2F"));
    ON_CALL(*session, IsFido2()).WillByDefault(Return(false));
    ON_CALL(*session, SupportsPin()).WillByDefault(Return(false));
    ON_CALL(*session, HasPin()).WillByDefault(Return(true));  // ignored without PIN support
    EXPECT_CALL(*session, GetAssertion(_, _, _)).Times(0);
    EXPECT_CALL(*session, GetCborInfo()).Times(0);

    const auto devices = Full();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices[0].IsFido2);
    EXPECT_FALSE(devices[0].Capabilities.HasPin);
    EXPECT_EQ(devices[0].Capabilities.MaxPinLength, 63);
    EXPECT_EQ(devices[0].Capabilities.MinPinLength, 4);
    EXPECT_EQ(devices[0].Capabilities.CtapVersion, "CTAP2");
    EXPECT_FALSE(devices[0].Capabilities.RemainingCredentials.has_value());
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:3A7D:0201.0001").has_value());
}

// A session that reports Windows Hello only after it is opened is dropped, even though its entry
// passed the path and name filters.
TEST_F(FidoDeviceServiceTest, SessionReportingWindowsHelloIsSkipped) {
    auto session = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "Platform"));
    ON_CALL(*session, IsWinHello()).WillByDefault(Return(true));
    EXPECT_TRUE(Full().empty());
}

// Who reads and who records which verdict, for the full listing. A probe that cannot decide is
// no verdict: nothing is recorded and the key is listed unchecked, as the manifest lists it.
TEST_F(FidoDeviceServiceTest, FullListingProbesUnknownCandidatesSilentlyAndRecordsEveryVerdict) {
    // No means the key is hidden. Checked means a decided row with neither pending flag. Unchecked
    // means exactly the row the manifest would give.
    enum class Listed { No, Checked, Unchecked };
    struct Case {
        const char* name;
        int32_t silentStatus;
        std::vector<size_t> userIds;
        Listed listed;
        std::optional<KestuKeyStatus> recorded;
    };
    // Status 0 with a marker-length user id decides "Kestu key", and 0x2E proves the key is not
    // one. 0x2B and a not-answering RX error leave the key undecided, so nothing is recorded.
    const Case cases[] = {
        {"marker", 0, {KestuKeyDetector::MarkerUserIdLength}, Listed::No, KestuKeyStatus::KestuKey},
        {"no credentials", 0x2E, {}, Listed::Checked, KestuKeyStatus::NotKestuKey},
        {"needs touch", 0x2B, {}, Listed::Unchecked, std::nullopt},
        {"busy", N::FidoStatusCodes::NotAnswering(FIDO_ERR_RX), {}, Listed::Unchecked, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KestuKeyRegistry::ClearForTesting();
        enumerator->Entries.clear();
        auto session = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey Pro"));
        std::vector<bool> presence;
        // Collects the UserPresence flag of each assertion, so the test can check that the probe
        // ran exactly once and without asking for a touch.
        EXPECT_CALL(*session, GetAssertion(_, _, _))
            .WillOnce(Invoke(
                [&](const N::AssertionRequest& r, std::vector<N::AssertionResult>& out, std::stop_token t) {
                    presence.push_back(r.UserPresence);
                    return AnswerAssertion(c.silentStatus, c.userIds)(r, out, t);
                }));
        const auto devices = Full();
        ASSERT_EQ(devices.size(), c.listed == Listed::No ? 0u : 1u);
        if (c.listed == Listed::Checked) {
            EXPECT_FALSE(devices[0].KestuPending || devices[0].ProbePending);
        } else if (c.listed == Listed::Unchecked) {
            EXPECT_EQ(devices, Manifest());
        }
        EXPECT_EQ(presence, std::vector<bool>{false}) << "one silent attempt, never a touch";
        EXPECT_EQ(KestuKeyRegistry::Get("/dev/hidraw1@0003:3A7D:0201.0001"), c.recorded);
        ::testing::Mock::VerifyAndClearExpectations(session.get());
    }
}

TEST_F(FidoDeviceServiceTest, AKnownVerdictSavesTheProbeAndAKnownKestuKeyIsNeverOpened) {
    auto kestu = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey"));
    auto plain = Attach(Entry("/dev/hidraw3@0003:3A7D:0201.0003", "VeyraKey"));
    KestuKeyRegistry::Set("/DEV/HIDRAW1@0003:3a7d:0201.0001", KestuKeyStatus::KestuKey);
    KestuKeyRegistry::Set("/dev/hidraw3@0003:3A7D:0201.0003", KestuKeyStatus::NotKestuKey);
    EXPECT_CALL(*plain, GetAssertion(_, _, _)).Times(0);

    EXPECT_EQ(Paths(Full()), (std::vector<std::string>{"/dev/hidraw3@0003:3A7D:0201.0003"}));
    EXPECT_FALSE(factory->WasOpened("/dev/hidraw1@0003:3A7D:0201.0001"));
    EXPECT_EQ(Paths(Manifest()), (std::vector<std::string>{"/dev/hidraw3@0003:3A7D:0201.0003"}));
}

// A candidate whose probe could not decide (it failed, the key was busy, it asks for a touch) is
// listed unchecked by every listing and probed again by each, until a probe decides; the failure
// is logged with the key said to be listed for now. Only a decided verdict is recorded.
TEST_F(FidoDeviceServiceTest, AnUndecidedCandidateIsProbedAgainByEveryListingUntilAProbeDecides) {
    const std::string path = "/dev/hidraw1@0003:3A7D:0201.0001";
    struct Case {
        const char* name;
        std::vector<size_t> decidingUserIds;  // what the probe finds once it decides
        bool listedAfter;
    };
    const Case cases[] = {{"a Kestu key", {KestuKeyDetector::MarkerUserIdLength}, false},
                          {"an ordinary key of the line", {16}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetKnownKeys();
        // The registry, entries, logger and service are all rebuilt for each case, so the warning
        // count below starts from zero.
        enumerator->Entries.clear();
        logger = std::make_shared<RecordingLogger>();
        service = FidoDeviceService{logger, factory, enumerator};
        auto session = Attach(Entry(path, "VeyraKey Demo"));
        ON_CALL(*session, HasPin()).WillByDefault(Return(true));
        // Three probes, in order: an exception, a not-answering status, then a deciding answer.
        // The loop's two listings use the first two probes, and the listing after the loop uses
        // the third.
        EXPECT_CALL(*session, GetAssertion(_, _, _))
            .WillOnce(Invoke([](auto&, auto&, auto) -> int32_t {
                throw std::runtime_error("assertion object unavailable");
            }))
            .WillOnce(Invoke(AnswerAssertion(N::FidoStatusCodes::NotAnswering(FIDO_ERR_RX))))
            .WillOnce(Invoke(AnswerAssertion(0, c.decidingUserIds)));

        for (int undecided = 0; undecided < 2; ++undecided) {
            const auto devices = Full();
            EXPECT_EQ(devices, Manifest()) << "listing " << undecided + 1 << " passed it without a check";
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_TRUE(devices[0].KestuPending && devices[0].ProbePending);
            EXPECT_FALSE(KestuKeyRegistry::Get(path).has_value()) << "an undecided probe was recorded";
        }
        // Only the thrown probe logs this warning, at Warning level with the failure attached. The
        // not-answering probe in the second listing adds nothing under this template.
        const auto warnings = logger->WithTemplate("讀取 KESTU key 標記失敗，暫時列出：{Path}");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].HasFailure);
        EXPECT_EQ(warnings[0].Level, Core::Services::LogLevel::Warning);

        // The third probe decides. A marker-length user id hides the key, while a 16-byte user id
        // lists it with its own capabilities (HasPin true) instead of the manifest defaults.
        const auto decided = Full();
        ASSERT_EQ(decided.size(), c.listedAfter ? 1u : 0u);
        if (c.listedAfter) {
            EXPECT_FALSE(decided[0].KestuPending || decided[0].ProbePending);
            EXPECT_TRUE(decided[0].Capabilities.HasPin) << "the key's own capabilities";
        }
        // This listing reuses the recorded verdict. GetAssertion allows only three calls, so a
        // fourth probe would break the expectation.
        EXPECT_EQ(Full(), decided) << "the decision holds without another probe";
        ::testing::Mock::VerifyAndClearExpectations(session.get());
    }
}

// Before any probe, the manifest lists the key. The full listing then finds the marker, logs one
// Information line, hides the key and records the verdict, so later manifests hide it too.
TEST_F(FidoDeviceServiceTest, KestuKeyFoundIsLoggedAndHiddenFromLaterManifests) {
    auto session = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "Token", "Corvalith"));
    ON_CALL(*session, GetAssertion(_, _, _))
        .WillByDefault(Invoke(AnswerAssertion(0, {KestuKeyDetector::MarkerUserIdLength})));
    EXPECT_EQ(Manifest().size(), 1u);
    EXPECT_TRUE(Full().empty());
    EXPECT_TRUE(Manifest().empty());
    const auto infos = logger->WithTemplate("偵測到 KESTU key，不列出：{Path}");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Level, Core::Services::LogLevel::Information);
}

// Manifest rows come from enumerator entries alone. Every row is FIDO2, carries
// DefaultManifestCapabilities and is ProbePending. A candidate stays KestuPending until the
// registry holds a decided verdict: Unconfirmed keeps the flag, NotKestuKey clears it.
TEST_F(FidoDeviceServiceTest, ManifestFlagsUncheckedCandidatesAndUsesSharedDefaults) {
    Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey"));
    Attach(Entry("/dev/hidraw2@0003:3A7D:0201.0002", "Plain"));
    auto manifest = Manifest();
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_TRUE(manifest[0].KestuPending);
    EXPECT_FALSE(manifest[1].KestuPending);
    for (const auto& row : manifest) {
        EXPECT_TRUE(row.IsFido2);
        EXPECT_EQ(row.Capabilities, FidoDeviceService::DefaultManifestCapabilities());
        EXPECT_TRUE(row.ProbePending) << "a manifest row tells what the attachment says, not the key";
    }
    EXPECT_TRUE(factory->Opens().empty()) << "the manifest opens no key";

    KestuKeyRegistry::Set("/dev/hidraw1@0003:3A7D:0201.0001", KestuKeyStatus::Unconfirmed);
    EXPECT_TRUE(Manifest().at(0).KestuPending) << "an undecided probe is no verdict";
    KestuKeyRegistry::Set("/dev/hidraw1@0003:3A7D:0201.0001", KestuKeyStatus::NotKestuKey);
    manifest = Manifest();
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_FALSE(manifest[0].KestuPending);

    const auto& d = FidoDeviceService::DefaultManifestCapabilities();
    EXPECT_FALSE(d.SupportsCredman);
    EXPECT_TRUE(d.SupportsPin);
    EXPECT_FALSE(d.HasPin);
    EXPECT_EQ(d.MaxPinLength, 63);
    EXPECT_EQ(d.MinPinLength, 4);
    EXPECT_EQ(d.CtapVersion, "CTAP2");
    EXPECT_FALSE(d.SupportsBiometrics);
}

// An open failure and an exception from GetCborInfo each drop only their own key and log one line
// apiece. The manifest, which opens nothing, still lists all three. The open-failure message
// starts with the open text and the path.
TEST_F(FidoDeviceServiceTest, KeysThatCannotBeOpenedOrQueriedAreLeftOutAndLogged) {
    Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "Unopenable"));
    factory->FailOpen("/dev/hidraw1@0003:3A7D:0201.0001", FIDO_ERR_INVALID_ARGUMENT);
    auto broken = Attach(Entry("/dev/hidraw2@0003:3A7D:0201.0002", "Broken"));
    ON_CALL(*broken, GetCborInfo()).WillByDefault(Invoke([]() -> N::CborInfo {
        throw std::runtime_error("binding missing");
    }));
    Attach(Entry("/dev/hidraw3@0003:3A7D:0201.0003", "Fine"));

    EXPECT_EQ(Paths(Full()), std::vector<std::string>{"/dev/hidraw3@0003:3A7D:0201.0003"});
    EXPECT_EQ(Paths(Manifest()).size(), 3u);
    const auto openFailures = logger->WithTemplate("無法開啟裝置 {Path}: {Msg}");
    ASSERT_EQ(openFailures.size(), 1u);
    EXPECT_EQ(openFailures[0].Values.at("Path"), "/dev/hidraw1@0003:3A7D:0201.0001");
    EXPECT_EQ(openFailures[0].Values.at("Msg").rfind("無法開啟裝置 /dev/hidraw1", 0), 0u);
    const auto queryFailures = logger->WithTemplate("查詢裝置 {Path} 發生例外: {Msg}");
    ASSERT_EQ(queryFailures.size(), 1u);
    EXPECT_EQ(queryFailures[0].Values.at("Msg"), "binding missing");
}

// A key whose probe cannot run now is listed from what the core knows of it: its row from an
// earlier full listing, else what its attachment tells (as the manifest lists it). Among the
// reasons, only a gate that another operation kept for a whole wait (a touch wait, a reset, a
// hung key) ends the waiting: the listing waits for the gate once, not once per key. A key that
// is gone, or that libfido2 cannot open for another reason, is left out.
TEST_F(FidoDeviceServiceTest, KeysWhoseProbeCannotRunNowAreListedFromWhatIsKnownAfterOneGateWait) {
    struct Case {
        const char* label;
        int32_t code;
        bool listed;
        int32_t laterGateWaitMs;
    };
    // For GateTimeout, only the first key waits the full 2000 ms, and the others are tried with a
    // 0 ms wait. Every other code leaves each key its own 2000 ms wait. TX and invalid-argument
    // failures leave keys out; the other codes list them from what is known.
    const Case cases[] = {
        {"gate kept by another operation", N::FidoStatusCodes::GateTimeout, true, 0},
        {"another program holds the key", FIDO_ERR_CHANNEL_BUSY, true, 2000},
        {"attached key gave no answer", N::FidoStatusCodes::NotAnswering(FIDO_ERR_RX), true, 2000},
        {"key gone", FIDO_ERR_TX, false, 2000},
        {"libfido2 refused the path", FIDO_ERR_INVALID_ARGUMENT, false, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ForgetKnownKeys();
        factory = std::make_shared<FakeSessionFactory>();
        enumerator = std::make_shared<FakeEnumerator>();
        service = FidoDeviceService{logger, factory, enumerator};
        // a and b are listed once successfully, so the service keeps their rows. later is attached
        // afterwards and never had a row.
        const std::string a = "/dev/hidraw1@0003:3A7D:0201.0001", b = "/dev/hidraw2@0003:3A7D:0201.0002",
                          later = "/dev/hidraw3@0003:3A7D:0201.0003";
        ON_CALL(*Attach(Entry(a, "Key A")), HasPin()).WillByDefault(Return(true));
        Attach(Entry(b, "Key B"));
        const auto earlier = Full();
        ASSERT_EQ(earlier.size(), 2u);
        ASSERT_TRUE(earlier[0].Capabilities.HasPin);
        Attach(Entry(later, "Key C"));  // plugged in since: never listed
        // From here on, every path fails to open with the case's code, so the second listing runs
        // no probe at all.
        for (const std::string& path : {a, b, later}) factory->FailOpen(path, c.code);

        const size_t opened = factory->Opens().size();
        const auto devices = Full();
        const auto opens = factory->Opens();
        // Only the opens made by the second listing are compared, by slicing off the ones recorded
        // before it.
        EXPECT_EQ(std::vector(opens.begin() + static_cast<std::ptrdiff_t>(opened), opens.end()),
                  (std::vector<std::pair<std::string, int32_t>>{
                      {a, 2000}, {b, c.laterGateWaitMs}, {later, c.laterGateWaitMs}}));
        if (!c.listed) {
            EXPECT_TRUE(devices.empty());
            continue;
        }
        ASSERT_EQ(devices.size(), 3u);
        // The earlier full rows come back unchanged, including Key A's HasPin, which a manifest
        // row would not know.
        EXPECT_EQ(devices[0], earlier[0]);
        EXPECT_EQ(devices[1], earlier[1]);
        EXPECT_FALSE(earlier[0].ProbePending || earlier[1].ProbePending) << "probed rows";
        // Never probed: what the attachment tells, marked so that a later listing probes it.
        EXPECT_EQ(devices[2], Manifest()[2]);
        EXPECT_TRUE(devices[2].ProbePending);
        EXPECT_FALSE(devices[2].KestuPending);
    }
}

// A key listed from what is known never gets past the Kestu refusal: a candidate that was never
// probed is listed unchecked until a probe decides, and one found to be a Kestu key since its last
// listing (by a touch verification) is not listed from its old row.
TEST_F(FidoDeviceServiceTest, AKeyListedFromWhatIsKnownDoesNotGetPastTheKestuRefusal) {
    // decided and foundSince both get NotKestuKey and are listed once. foundSince is then marked
    // KestuKey, and neverProbed is attached afterwards. All three then hit a gate timeout on open.
    const std::string decided = "/dev/hidraw1@0003:3A7D:0201.0001",
                      foundSince = "/dev/hidraw2@0003:3A7D:0201.0002",
                      neverProbed = "/dev/hidraw3@0003:3A7D:0201.0003";
    Attach(Entry(decided, "VeyraKey One"));
    Attach(Entry(foundSince, "VeyraKey Two"));
    KestuKeyRegistry::Set(decided, KestuKeyStatus::NotKestuKey);
    KestuKeyRegistry::Set(foundSince, KestuKeyStatus::NotKestuKey);
    ASSERT_EQ(Full().size(), 2u);
    KestuKeyRegistry::Set(foundSince, KestuKeyStatus::KestuKey);
    Attach(Entry(neverProbed, "VeyraKey Three"));
    for (const std::string& path : {decided, foundSince, neverProbed})
        factory->FailOpen(path, N::FidoStatusCodes::GateTimeout);

    const auto devices = Full();
    // foundSince is dropped despite its old row. neverProbed is listed as its manifest row with
    // KestuPending set, and no verdict is recorded for it.
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{decided, neverProbed}));
    EXPECT_FALSE(devices.at(0).KestuPending);
    EXPECT_EQ(devices.at(1), Manifest().at(1)) << "not listed unchecked";
    EXPECT_TRUE(devices.at(1).KestuPending);
    EXPECT_FALSE(KestuKeyRegistry::Get(neverProbed).has_value()) << "not decided without a probe";
}

// The probe requests a stop on the listing's own token and returns 0x2D. The listing then throws
// FidoOperationCancelled without recording a verdict, never opens the second key, and logs the
// query failure once.
TEST_F(FidoDeviceServiceTest, CancelledProbeSkipsTheKeyUnrecordedAndEndsTheListing) {
    std::stop_source source;
    auto first = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey"));
    ON_CALL(*first, GetAssertion(_, _, _)).WillByDefault(Invoke([&](auto&, auto&, auto) {
        source.request_stop();
        return 0x2D;
    }));
    Attach(Entry("/dev/hidraw2@0003:3A7D:0201.0002", "Plain"));

    auto future = service.EnumerateDevicesAsync(source.get_token());
    EXPECT_THROW(future.get(), N::FidoOperationCancelled);
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:3A7D:0201.0001").has_value());
    EXPECT_FALSE(factory->WasOpened("/dev/hidraw2@0003:3A7D:0201.0002"));
    EXPECT_EQ(logger->WithTemplate("查詢裝置 {Path} 發生例外: {Msg}").size(), 1u);
}

// With the token left alone, the same 0x2D skips only that key. The listing goes on to the next
// key, and nothing is recorded for the skipped one.
TEST_F(FidoDeviceServiceTest, CancelledProbeWithoutCancelledTokenSkipsOnlyThatKey) {
    auto first = Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001", "VeyraKey"));
    ON_CALL(*first, GetAssertion(_, _, _)).WillByDefault(Return(0x2D));
    Attach(Entry("/dev/hidraw2@0003:3A7D:0201.0002", "Plain"));
    EXPECT_EQ(Paths(Full()), std::vector<std::string>{"/dev/hidraw2@0003:3A7D:0201.0002"});
    EXPECT_FALSE(KestuKeyRegistry::Get("/dev/hidraw1@0003:3A7D:0201.0001").has_value());
}

// A token that was stopped beforehand makes the listing throw before any key is opened.
TEST_F(FidoDeviceServiceTest, AlreadyCancelledTokenOpensNothing) {
    Attach(Entry("/dev/hidraw1@0003:3A7D:0201.0001"));
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(service.EnumerateDevicesAsync(source.get_token()).get(), N::FidoOperationCancelled);
    EXPECT_TRUE(factory->Opens().empty());
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
