#pragma once

#include <QPixmap>

#include <optional>

// The application's own images, compiled into the program.
namespace AppResources {

// The product image shown for the maker's own keys (window icon, key rows), decoded once on
// first use; nullopt (and not tried again) when it cannot be read.
const std::optional<QPixmap>& productImage();

}  // namespace AppResources
