#pragma once

#include <QString>

// The application's own images, compiled into the program. The location of a resource
// is ":/" followed by its subdirectory and file name (":/Images/USB.472.png").
namespace AppResources {

// Makes sure the image resources are registered (also when the code that shows them
// sits in a static library).
void ensureRegistered();

// The product image shown for the maker's own keys.
QString productImagePath();

}  // namespace AppResources
