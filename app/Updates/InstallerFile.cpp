#include "Updates/InstallerFile.h"

#include "Updates/Sha256Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include <utility>

namespace InstallerFile {

std::optional<QString> sha256Hex(const QString& path, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Sha256Digest hash;
    QByteArray buffer(kHashReadBytes, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.add(buffer.constData(), n);
    }
    const QByteArray digest = hash.result();
    if (digest.isEmpty()) return std::nullopt;
    return QString::fromLatin1(digest.toHex());
}

namespace {

// The most bytes a name may take in a folder (NAME_MAX on Linux file systems).
constexpr qsizetype kNameMaxBytes = 255;

qsizetype encodedSize(QStringView text) {
    return QFile::encodeName(text.toString()).size();
}

// The longest start of text that takes at most maxBytes, cut between characters (never
// inside a surrogate pair, so never inside a character's UTF-8 bytes).
QString fitted(const QString& text, qsizetype maxBytes) {
    if (encodedSize(text) <= maxBytes) return text;
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype length =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
        bytes += encodedSize(QStringView(text).mid(end, length));
        if (bytes > maxBytes) break;
        end += length;
    }
    return text.left(end);
}

// The n-th name tried for fileName: the name itself for 0, "stem (n).ext" for 1 to 999,
// "<UUID>-name" after that; the stem is shortened so that every one fits in a folder.
QString candidateName(const QString& fileName, int n) {
    QString prefix;
    QString suffix;
    if (n > kNumberedNames)
        prefix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-';
    else if (n > 0)
        suffix = QStringLiteral(" (") + QString::number(n) + u')';
    const qsizetype room = kNameMaxBytes - encodedSize(prefix) - encodedSize(suffix);

    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot > 0 && dot < fileName.size() - 1) {
        const QString extension = fileName.mid(dot);
        const QString stem = fitted(fileName.left(dot), room - encodedSize(extension));
        if (!stem.isEmpty()) return prefix + stem + suffix + extension;
    }
    // No extension, or one too long to keep.
    return prefix + fitted(fileName, room) + suffix;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether that worked (written data may fail only here).
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

enum class Outcome { placed, taken, otherFileSystem, failed };

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Into a new file of that name, never one that exists (not through a link either).
Outcome copyExclusively(const QByteArray& source, int folder, const QByteArray& name) {
    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return Outcome::failed;
    Descriptor out(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    if (out.get() < 0) return errno == EEXIST ? Outcome::taken : Outcome::failed;
    QByteArray buffer(kHashReadBytes, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out.get(), buffer.constData(), n)) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (!ok) {
        ::unlinkat(folder, name.constData(), 0);  // the new, incomplete file only
        return Outcome::failed;
    }
    ::unlink(source.constData());
    return Outcome::placed;
}

// A rename that does not replace, or a hard link where the file system has no such rename.
Outcome moveExclusively(const QByteArray& source, int folder, const QByteArray& name) {
    if (::renameat2(AT_FDCWD, source.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
        return Outcome::placed;
    if (errno == EEXIST) return Outcome::taken;
    if (errno == EXDEV) return Outcome::otherFileSystem;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return Outcome::failed;

    if (::linkat(AT_FDCWD, source.constData(), folder, name.constData(), 0) == 0) {
        ::unlink(source.constData());
        return Outcome::placed;
    }
    if (errno == EEXIST) return Outcome::taken;
    if (errno == EXDEV || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK)
        return Outcome::otherFileSystem;
    return Outcome::failed;
}

}  // namespace

std::optional<QString> place(const QString& source, const QString& folder, const QString& fileName,
                             const std::function<void(const QString&)>& beforePlacing, Transfer transfer) {
    // The system calls would cut a name at a NUL, or take a "/" as a folder.
    auto usable = [](const QString& name) {
        return !name.isEmpty() && !name.contains(QChar(0)) && !name.contains(u'/') && name != u"." &&
               name != u"..";
    };
    if (!usable(fileName) || source.contains(QChar(0)) || folder.contains(QChar(0))) return std::nullopt;

    const QByteArray sourcePath = QFile::encodeName(source);
    Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;

    for (int n = 0; n <= kNumberedNames + 1; ++n) {
        const QString candidate = candidateName(fileName, n);
        const QByteArray name = QFile::encodeName(candidate);
        struct stat existing {};
        if (::fstatat(dir.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT) return std::nullopt;

        const QString path = QDir(folder).filePath(candidate);
        if (beforePlacing) beforePlacing(path);
        Outcome outcome = transfer == Transfer::copy ? Outcome::otherFileSystem
                                                     : moveExclusively(sourcePath, dir.get(), name);
        if (outcome == Outcome::otherFileSystem) outcome = copyExclusively(sourcePath, dir.get(), name);
        switch (outcome) {
            case Outcome::placed:
                return path;
            case Outcome::taken:
                continue;  // taken meanwhile: the next name
            case Outcome::otherFileSystem:
            case Outcome::failed:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace InstallerFile
