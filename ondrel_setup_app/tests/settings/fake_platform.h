/*
 * Answers the platform calls of the code under test from public fields that a test sets
 * beforehand, and records what was asked of it. Missing values and the throw flags raise the
 * exceptions callers have to handle, so failure paths can be run on any machine.
 */
#pragma once
// Platform services with scripted answers, for the settings and log screen tests.
#include "ondrel_core/platform/platform_services.h"

#include <QList>
#include <optional>

namespace ondrel::test {

class FakePlatform : public PlatformServices {
public:
    std::optional<PackageInfo> package;
    std::optional<QString> os;
    bool reviewAvailable = false;
    bool reviewThrows = false;
    bool shareThrows = false;
    int reviewRequests = 0;
    // Holds shared and revealed files in call order. A revealed one has a null QRect, which tells
    // it apart from a share that was given a real anchor.
    QList<QPair<QString, QRect>> shared;

    QString platformName() const override { return QStringLiteral("windows"); }
    PackageInfo packageInfo() const override
    {
        if (!package)
            throw PlatformUnavailable(QStringLiteral("no package"));
        return *package;
    }
    QString osVersion() const override
    {
        if (!os)
            throw PlatformUnavailable(QStringLiteral("no os"));
        return *os;
    }
    bool isStoreReviewAvailable() const override
    {
        if (reviewThrows)
            throw PlatformUnavailable(QStringLiteral("store broke"));
        return reviewAvailable;
    }
    void requestStoreReview() override { ++reviewRequests; }
    void shareFile(const QString &path, const QRect &anchor) override
    {
        if (shareThrows)
            throw IoException(QStringLiteral("no share sheet"));
        shared.append({path, anchor});
    }
    void revealInFileManager(const QString &path) override { shared.append({path, QRect()}); }
};

} // namespace ondrel::test
