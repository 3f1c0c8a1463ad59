#include "Resources/AppResources.h"

#include <QFile>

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

const std::optional<QPixmap>& productImage() {
    static const std::optional<QPixmap> image = []() -> std::optional<QPixmap> {
        ensureRegistered();
        const QString location = productImagePath();
        if (!QFile::exists(location)) return std::nullopt;
        QPixmap pixmap;
        if (!pixmap.load(location, "PNG") || pixmap.isNull()) return std::nullopt;
        return pixmap;
    }();
    return image;
}

}  // namespace AppResources
