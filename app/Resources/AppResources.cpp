#include "Resources/AppResources.h"

static void registerImageResources() {
    Q_INIT_RESOURCE(resources);
}

namespace AppResources {

void ensureRegistered() {
    static const bool registered = [] {
        registerImageResources();
        return true;
    }();
    Q_UNUSED(registered);
}

QString productImagePath() {
    return QStringLiteral(":/Images/USB.472.png");
}

}  // namespace AppResources
