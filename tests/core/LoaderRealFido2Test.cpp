// The loader against the system's own libfido2 (no simulator in this process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/FidoDeviceEnumerator.h"
#include "native/FidoNative.h"
#include "native/MacFidoErrorTextProvider.h"
#include "native/NativeLibraryLoader.h"

using namespace VeyraKeyManager::Native;

TEST(LoaderRealFido2, BindsEveryRequiredFunctionInitialisesAndListsNoKeys) {
    testing::internal::CaptureStderr();
    const int result = NativeLibraryLoader::Initialize(VEYRAKEY_REAL_FIDO2_DIR, false);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << errors;
    EXPECT_EQ(errors, "");

    // Every required function binds; what is missing can only be among the three optional ones.
    for (const std::string& name : FidoNative::UnboundFunctions()) {
        EXPECT_TRUE(name == "fido_cbor_info_maxpinlen" || name == "fido_assert_authdata_raw_ptr" ||
                    name == "fido_assert_authdata_raw_len")
            << name << " is required but did not bind";
    }

    EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty()) << "no authenticator is attached here";
    // libfido2's own texts pass through unchanged.
    EXPECT_EQ(MacFidoErrorTextProvider().GetErrorText(0x31), "FIDO_ERR_PIN_INVALID");
    EXPECT_EQ(FidoNative::fido_strerr_safe(0), "FIDO_ERR_SUCCESS");
}
