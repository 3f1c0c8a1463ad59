// Feeds arbitrary bytes to the update manifest reader. Besides the sanitizers'
// findings it checks the promises the rest of the update checker relies on: an
// accepted offer is newer than the running version, points at https, carries a
// normalised digest and a file name that stays inside the Downloads folder.
#include "Updates/Json5Reader.h"
#include "Updates/UpdateManifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const AppVersion current = *AppVersion::parse(QStringLiteral("1.1.8"));

    (void)Json5Reader::parse(bytes);
    (void)AppVersion::parse(QString::fromUtf8(bytes));

    const CheckResult result = UpdateManifest::parse(bytes, current);
    if (result.error && result.update) std::abort();
    if (!result.update) return 0;

    const UpdateInfo& info = *result.update;
    if (!(current < info.version)) std::abort();
    if (info.downloadURL.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) std::abort();
    if (info.sha256.size() != 64) std::abort();
    for (QChar c : info.sha256)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) std::abort();
    if (info.size && *info.size < 1) std::abort();
    const QString& name = info.fileName;
    if (name.isEmpty() || name.contains(u'/') || name.contains(u':') || name.startsWith(u'.')) std::abort();
    return 0;
}
