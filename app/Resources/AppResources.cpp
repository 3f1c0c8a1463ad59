#include "Resources/AppResources.h"

#include <QString>

// Registers the image resources (also when the code that shows them sits in a static library).
static void registerImageResources() {
    Q_INIT_RESOURCE(resources);
}

namespace AppResources {

const std::optional<QPixmap>& productImage() {
    static const std::optional<QPixmap> image = []() -> std::optional<QPixmap> {
        registerImageResources();
        QPixmap pixmap;
        if (!pixmap.load(QStringLiteral(":/Images/USB.472.png"), "PNG") || pixmap.isNull())
            return std::nullopt;
        return pixmap;
    }();
    return image;
}

}  // namespace AppResources
