#pragma once

#include <QByteArray>
#include <QtGlobal>

// Gives the test program the offscreen screen of a 1080p laptop at scale 1.5 with a desktop panel
// (LaptopScreen.json: 1280 x 690 points free). Called from a static initializer of the test, so
// that it is set before the shared main starts the application; true once set.
inline bool useLaptopScreen() {
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" VEYRAKEY_TEST_DATA_DIR "/app/support/LaptopScreen.json");
    return true;
}
