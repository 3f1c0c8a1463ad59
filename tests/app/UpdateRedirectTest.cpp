// Chains of redirects, for the manifest and for the download alike: followed over HTTPS to
// their end, refused when they loop or a hop leaves HTTPS.

#include "TestBytes.h"
#include "UpdateServerFixture.h"
#include "Updates/UpdateChecker.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using TestBytes::pattern;

// The suite keeps the name it had when every update test lived in one file.
using UpdateCheckerTest = UpdateServerFixture;

enum class ChainEnd { served, loop, plainHttpHop };

struct RedirectCase {
    const char* name;
    int hops;
    ChainEnd end;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class Redirects : public UpdateCheckerTest, public ::testing::WithParamInterface<RedirectCase> {
protected:
    // prefix/0 -> prefix/1 -> ... -> prefix/<hops>, which answers with body; a loop goes
    // back from prefix/<hops> to prefix/0, a plain-http hop replaces the last https one.
    // Returns the paths a client that follows the chain requests, in order.
    QStringList arrangeChain(const QString& prefix, const QByteArray& body) {
        const RedirectCase& c = GetParam();
        static const int statuses[] = {301, 302, 303, 307, 308};
        QStringList expected;
        for (int i = 0; i < c.hops; ++i) {
            const QString path = prefix + u'/' + QString::number(i);
            QString target = server_->url(prefix + u'/' + QString::number(i + 1));
            if (c.end == ChainEnd::loop && i == c.hops - 1) target = server_->url(prefix + "/0");
            if (c.end == ChainEnd::plainHttpHop && i == c.hops - 1) target.replace("https://", "http://");
            server_->route(path, {statuses[i % 5], {}, {{"Location", target.toUtf8()}}});
            expected << path;
        }
        const QString last = prefix + u'/' + QString::number(c.hops);
        server_->route(last, {200, body});
        if (c.end == ChainEnd::served) expected << last;
        return expected;
    }

    // The paths requested, a request sent again at once counted once: the client now and then
    // sends a hop's request a second time on a new connection (when the server's close of the
    // one before reaches it first), which changes nothing about the chain it follows.
    QStringList followed() const {
        QStringList paths = server_->requests();
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return paths;
    }
};

TEST_P(Redirects, ManifestRequest) {
    const QByteArray installer = "x";
    const QStringList expected = arrangeChain("/m", manifestFor(server_->url("/a.deb"), installer));
    const CheckResult result = check(settings("/m/0"));
    if (GetParam().end == ChainEnd::served) {
        EXPECT_FALSE(result.error.has_value());
        EXPECT_TRUE(result.update.has_value());
        EXPECT_EQ(followed(), expected);
    } else {
        EXPECT_EQ(result.error, UpdateError::network);
        if (GetParam().end == ChainEnd::plainHttpHop) {
            EXPECT_EQ(followed(), expected);
        }
    }
}

TEST_P(Redirects, Download) {
    const QByteArray body = pattern(5000);
    const QStringList expected = arrangeChain("/d", body);
    const Download d = download(info("/d/0", body, body.size()), settings());
    if (GetParam().end == ChainEnd::served) {
        ASSERT_FALSE(d.result.error.has_value()) << int(*d.result.error);
        QFile saved(d.result.filePath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), body);
        EXPECT_EQ(followed(), expected);
    } else {
        EXPECT_EQ(d.result.error, UpdateError::network);
        if (GetParam().end == ChainEnd::plainHttpHop) {
            EXPECT_EQ(followed(), expected);
        }
        EXPECT_TRUE(downloadsContent().isEmpty());
    }
    EXPECT_TRUE(transfersEmpty());
}

INSTANTIATE_TEST_SUITE_P(UpdateCheckerTest, Redirects,
                         ::testing::Values(RedirectCase{"oneHop", 1, ChainEnd::served},
                                           RedirectCase{"twoHops", 2, ChainEnd::served},
                                           RedirectCase{"fiveHops", 5, ChainEnd::served},
                                           RedirectCase{"tenHops", 10, ChainEnd::served},
                                           RedirectCase{"fiftyHops", 50, ChainEnd::served},
                                           RedirectCase{"loop", 2, ChainEnd::loop},
                                           RedirectCase{"plainHttpInTheMiddle", 3, ChainEnd::plainHttpHop}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
