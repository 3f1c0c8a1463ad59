#pragma once

#include "Updates/AppVersion.h"

#include <QString>

// The few values of the update checker that differ between the platforms the
// application is built for.
struct UpdatePlatform {
    QString manifestPath;     // path of the manifest on the update server
    QString userAgentSuffix;  // appended to "VeyraKeyManager/<version>"
    QString installerSuffix;  // extension of the default installer file name

    static const UpdatePlatform& current() {
#if defined(Q_OS_MACOS)
        static const UpdatePlatform platform{QStringLiteral("/latest/VeyraKeyManager/mac.json"),
                                             QStringLiteral(" (macOS)"), QStringLiteral(".dmg")};
#else
        static const UpdatePlatform platform{QStringLiteral("/latest/VeyraKeyManager/linux.json"),
                                             QStringLiteral(" (Linux)"), QStringLiteral(".deb")};
#endif
        return platform;
    }

    // "VeyraKeyManager/<running version> (<platform>)", sent with every request.
    static QString userAgent() {
        return QStringLiteral("VeyraKeyManager/") + AppVersion::current().description() +
               current().userAgentSuffix;
    }
};
