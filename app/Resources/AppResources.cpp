#include "Resources/AppResources.h"

#include <QFile>
#include <QString>

// Registers the image resources (also when the code that shows them sits in a static library).
static void registerImageResources() {
    Q_INIT_RESOURCE(resources);
}

namespace AppResources {

const std::optional<QPixmap>& productImage() {
    static const std::optional<QPixmap> image = []() -> std::optional<QPixmap> {
        registerImageResources();
        const QString location = QStringLiteral(":/Images/USB.472.png");
        if (!QFile::exists(location)) return std::nullopt;
        QPixmap pixmap;
        if (!pixmap.load(location, "PNG") || pixmap.isNull()) return std::nullopt;
        return pixmap;
    }();
    return image;
}

}  // namespace AppResources
