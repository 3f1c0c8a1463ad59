#pragma once

#include <QMetaType>

// The four kinds of failure of the update checker.
enum class UpdateError {
    // Transport failure, HTTP status outside 200-299, a redirect away from https,
    // a failed or cancelled download.
    network,
    // The manifest URL, its body size or any manifest field is unacceptable.
    invalidManifest,
    // The downloaded size or digest differs from the manifest, or the transfer
    // outgrows the announced size.
    checksumMismatch,
    // No Downloads folder, or reading, hashing, creating the folder or moving failed.
    fileSystem,
};

Q_DECLARE_METATYPE(UpdateError)
