#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

// The downloaded installer on disk: its digest, and its placement in the Downloads
// folder under a name that nothing held before.
namespace InstallerFile {

inline constexpr qint64 kHashReadBytes = 1'048'576;
// "name (1).ext" up to "name (999).ext", then "<UUID>-name".
inline constexpr int kNumberedNames = 999;

// SHA-256 of a file as 64 lowercase hexadecimal digits, read in 1 MiB pieces; none when
// the file cannot be read, the digest cannot be computed or stop was requested.
std::optional<QString> sha256Hex(const QString& path, std::stop_token stop = {});

enum class Transfer { move, copy };

// Gives source the first free candidate name in folder and returns its path; none on
// failure, source then stays where it is. The new name is created exclusively (a rename
// that does not replace, a hard link, or a new file opened with O_EXCL|O_NOFOLLOW when
// the folder is on another file system), so nothing that exists there is ever replaced
// or followed; a name taken between the check and the creation moves on to the next.
// The names are "name", "stem (1).ext" up to "stem (999).ext", then "<UUID>-name", each
// with the stem shortened between characters where the folder could not hold the whole
// name (255 bytes), the extension kept. A name holding NUL or "/" is refused.
// Transfer::copy skips the rename and link (tests).
std::optional<QString> place(const QString& source, const QString& folder, const QString& fileName,
                             const std::function<void(const QString&)>& beforePlacing = {},
                             Transfer transfer = Transfer::move);

}  // namespace InstallerFile
