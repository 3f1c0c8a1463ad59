// A message on screen follows the interface's language: switched while a failure is shown,
// the text is worded anew from what stands behind it (the core's answer, a text key), on
// every page that shows one.
#include "CoreErrorTexts.h"
#include "FakeCoreBridge.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Op = FakeCoreBridge::Op;
using Language = LocalizationManager::Language;

// One fake bridge and one manual scheduler serve the device list and all four pages. The bridge
// queues each request until completeOldest answers it, so every step of a case decides exactly
// which answer arrives and when.
class ShownMessageTest : public ::testing::Test {
protected:
    ShownMessageTest() {
        // The refresh queues an enumeration that is answered with key, so every page finds the
        // device listed before configure ties it to the list.
        list.refresh();
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{key});
        pin.configure(&list);
        credentials.configure(&list);
        reset.configure(&list);
        unlock.configure(&list);
    }
    // Builds a failed bridge result from an error code and an optional detail; the tests expect
    // the detail in parentheses after the translated text, never the core's own message.
    static std::optional<BridgeResult> failure(const char* errorCode, std::optional<QString> detail) {
        // The core's own message is Traditional Chinese whatever the interface's language.
        return FakeCoreBridge::failure(QLatin1String(errorCode), QStringLiteral("核心的訊息"),
                                       std::move(detail));
    }

    FakeCoreBridge bridge;
    ManualScheduler scheduler;
    // Declared after bridge and scheduler because members start in declaration order and the view
    // models are handed their addresses.
    DeviceListViewModel list{&bridge, &scheduler};
    PinManagementViewModel pin{&bridge};
    CredentialsViewModel credentials{&bridge};
    ResetViewModel reset{&bridge, &scheduler};
    DeviceUnlockViewModel unlock{&bridge};
    const DeviceRow key = FakeCoreBridge::device(QStringLiteral("k"));
};

TEST_F(ShownMessageTest, AShownFailureIsWordedAgainWhenTheLanguageChanges) {
    struct Case {
        const char* name;
        std::function<void()> fail;                     // brings a failure on screen
        std::function<std::optional<QString>()> shown;  // what the page shows
        std::function<QString()> expected;              // its words in the current language
    };
    const Case cases[] = {
        {"PIN page, wrong current PIN",
         [&] {
             pin.load(key);
             // Runs queued work so the retry-count request made by load exists before
             // completeOldest answers it.
             drainPostedEvents();
             bridge.completeOldest(Op::getRetryCount,
                                   std::optional<BridgeResult>(FakeCoreBridge::okResult(8)));
             pin.setCurrentPin(QStringLiteral("1357"));
             pin.setNewPin(QStringLiteral("246810"));
             pin.setConfirmPin(QStringLiteral("246810"));
             pin.submit();
             // The change fails with detail 0x31, then the page's follow-up retry-count request is
             // answered with 7.
             bridge.completeOldest(Op::changePin, failure("PinInvalid", QStringLiteral("0x31")));
             bridge.completeOldest(Op::getRetryCount,
                                   std::optional<BridgeResult>(FakeCoreBridge::okResult(7)));
         },
         [&] { return pin.statusMessage(); },
         [] { return words("Native.Error.PinInvalid") + QStringLiteral("\n(0x31)"); }},
        {"passkeys page, wrong PIN with the attempts left",
         [&] {
             credentials.load(key);
             credentials.setPin(QStringLiteral("1357"));
             credentials.loadOverview();
             bridge.completeOldest(
                 Op::getCredentialOverview,
                 std::optional<CredentialOverviewResult>(FakeCoreBridge::overviewFailure(
                     QStringLiteral("PinInvalid"), QStringLiteral("核心的訊息"), QStringLiteral("0x31"))));
             // The retry count asked after the failure is answered with 5, and the expected text
             // ends with a line carrying that number.
             bridge.completeOldest(Op::getRetryCount,
                                   std::optional<BridgeResult>(FakeCoreBridge::okResult(5)));
         },
         [&] { return credentials.statusMessage(); },
         [] {
             // Order of the expected text: translated error, the detail in parentheses, then the
             // attempts line filled with 5.
             return words("Native.Error.PinInvalid") + QStringLiteral("\n(0x31)\n") +
                    words("Pin.RetriesRemaining").arg(5);
         }},
        {"reset page, failed reset",
         [&] {
             reset.showKey(key);
             reset.proceedToGuided();
             // Unplugged and plugged in again, as the poll's manifests show it.
             list.setActiveStateProbe([] { return true; });
             list.startWatching();
             for (const QList<DeviceRow>& shown : {QList<DeviceRow>{}, QList<DeviceRow>{key}}) {
                 // Each advance by the current interval triggers one manifest poll: the first is
                 // answered with no device, the second with key again, which is the unplug and
                 // replug the reset waits for.
                 scheduler.advanceBy(list.currentIntervalMs());
                 bridge.completeOldest(Op::enumerateManifest, shown);
             }
             reset.startReset();
             bridge.completeOldest(Op::resetDoubleTouch, failure("NotAllowed", QStringLiteral("0x30")));
             list.stopWatching();
         },
         [&] { return reset.resultMessage(); },
         [] { return words("Native.Error.NotAllowed") + QStringLiteral("\n(0x30)"); }},
        {"touch gate, no touch in time",
         [&] {
             unlock.verifyTouch(key);
             // ActionTimeout without detail, so the expected text has no parenthesised part and
             // only fills its placeholder with 30.
             bridge.completeOldest(Op::verifyTouch, failure("ActionTimeout", std::nullopt));
         },
         [&] { return unlock.lastError(); }, [] { return words("Touch.TimedOut").arg(30); }},
        {"touch gate, a refused Kestu key",
         [&] {
             unlock.verifyTouch(key);
             bridge.completeOldest(Op::verifyTouch, failure("KestuKey", std::nullopt));
             // The enumeration that follows the refusal is answered with an empty list.
             bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{});
         },
         [&] { return unlock.lastError(); }, [] { return words("Kestu.Blocked.Message"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // English is set per case; the inner Chinese switch is scoped, and the check after that
        // block relies on its end restoring English.
        const SharedLanguage english(Language::en);
        c.fail();
        drainPostedEvents();
        // expected() builds its text again on each call, in whatever language is current, so one
        // lambda serves both languages; ASSERT stops the case if even the English text is wrong.
        ASSERT_EQ(c.shown(), std::optional<QString>(c.expected()));
        {
            const SharedLanguage chinese(Language::zhHant);
            EXPECT_EQ(c.shown(), std::optional<QString>(c.expected())) << "switched to Chinese";
            // Guards against a case passing only because both sides fell back to the generic
            // unknown-error text.
            EXPECT_NE(c.expected(), words("Native.Error.Unknown")) << "a table text";
        }
        EXPECT_EQ(c.shown(), std::optional<QString>(c.expected())) << "and back to English";
        // The device is listed again before the next case, since a case may leave the enumeration
        // answered with no device.
        list.refresh();
        bridge.completeOldest(Op::enumerateDevices, QList<DeviceRow>{key});
    }
}

// A cleared message stays cleared: a language switch brings back no earlier failure.
TEST_F(ShownMessageTest, AClearedMessageStaysClearedAcrossASwitch) {
    const SharedLanguage english(Language::en);
    unlock.verifyTouch(key);
    bridge.completeOldest(Op::verifyTouch, failure("ActionTimeout", std::nullopt));
    ASSERT_TRUE(unlock.lastError().has_value());
    // The message is cleared before the switch.
    unlock.setLastError(std::nullopt);  // the gate clears it before the next verification
    const SharedLanguage chinese(Language::zhHant);
    // The switch must not bring back the earlier timeout text.
    EXPECT_FALSE(unlock.lastError().has_value());
}

}  // namespace
