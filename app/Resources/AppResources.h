#pragma once

#include <QPixmap>
#include <QString>

#include <optional>

// The application's own images, compiled into the program. The location of a resource
// is ":/" followed by its subdirectory and file name (":/Images/USB.472.png").
namespace AppResources {

// Makes sure the image resources are registered (also when the code that shows them
// sits in a static library).
void ensureRegistered();

// The product image shown for the maker's own keys.
QString productImagePath();

// The product image, decoded once (nullopt when it cannot be read). It is decoded as PNG
// directly, so no image-format plug-in is loaded to guess its format.
const std::optional<QPixmap>& productImage();

}  // namespace AppResources
