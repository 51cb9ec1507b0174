#pragma once
// Separately updatable firmware parts of a device family and their pairing with the
// versions the update-info server offers.
//
//   auto parts = resolveFwParts(liveData, device.deviceType(), answer);
//   for (const FwPartStatus &p : parts)
//       if (p.updateAvailable()) ...  // p.spec().setupKey() starts the update
#include "ondrel_capabilities/device_type.h"
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/utils/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace ondrel {

enum class FwPartKind { controller, powerStage, powerStage9s, coController };

template <>
struct EnumInfo<FwPartKind> {
    static constexpr std::string_view typeName = "FwPartKind";
    static constexpr std::array<std::string_view, 4> names = {"controller", "powerStage", "powerStage9s",
                                                               "coController"};
    static constexpr int codeOffset = 0;
};

/// One updatable part of a family.
class FwPartSpec {
public:
    FwPartSpec(FwPartKind kind, QString prefix, QString dataKey, std::optional<QString> setupKey)
        : m_kind(kind), m_prefix(std::move(prefix)), m_dataKey(std::move(dataKey)), m_setupKey(std::move(setupKey)) {}

    FwPartKind kind() const { return m_kind; }
    /// Initial letters of this part's versions in the update server's answer.
    const QString &prefix() const { return m_prefix; }
    /// Live-data key of the installed version (followed by "latest": the version
    /// the device itself has found).
    const QString &dataKey() const { return m_dataKey; }
    /// Set-up parameter that starts the update of this part; none for the controller.
    const std::optional<QString> &setupKey() const { return m_setupKey; }

    /// Live-data key of the part's update state: "upd_state" without a setupKey,
    /// else setupKey up to its first "_" followed by "_upd_state" ("ps_upd_state").
    QString updStateField() const;

    QString toString() const;
    friend bool operator==(const FwPartSpec &, const FwPartSpec &) = default;

private:
    FwPartKind m_kind;
    QString m_prefix;
    QString m_dataKey;
    std::optional<QString> m_setupKey;
};

/// A firmware family: its name (the family's folder on the update server) and its
/// parts in display order.
class FwFamilySpec {
public:
    FwFamilySpec(QString name, QList<FwPartSpec> parts) : m_name(std::move(name)), m_parts(std::move(parts)) {}

    const QString &name() const { return m_name; }
    const QList<FwPartSpec> &parts() const { return m_parts; }

    QString toString() const;
    friend bool operator==(const FwFamilySpec &, const FwFamilySpec &) = default;

private:
    QString m_name;
    QList<FwPartSpec> m_parts;
};

/// The family of a device type: "brenvo" (brenvo, brenvo9s), "ac_tyrmel_2"
/// (actyrmel2), "dravik" (dravikIot35, dravikIot9), "kestro"; nullopt for
/// actyrmelE, dctyrmel2, wifimeter and no type.
std::optional<FwFamilySpec> fwFamilySpecFor(std::optional<DeviceType> type);

/// One part with its installed version and the version the server offers.
class FwPartStatus {
public:
    FwPartStatus(FwPartSpec spec, QString installedVersion, QString offeredVersion)
        : m_spec(std::move(spec)), m_installedVersion(std::move(installedVersion)),
          m_offeredVersion(std::move(offeredVersion)) {}

    const FwPartSpec &spec() const { return m_spec; }
    /// The part's live-data value as text.
    const QString &installedVersion() const { return m_installedVersion; }
    /// The server's version token paired with this part.
    const QString &offeredVersion() const { return m_offeredVersion; }
    /// True when both versions have a digit value and these differ (a lower offered
    /// version counts too).
    bool updateAvailable() const;

    QString toString() const;
    friend bool operator==(const FwPartStatus &, const FwPartStatus &) = default;

private:
    FwPartSpec m_spec;
    QString m_installedVersion;
    QString m_offeredVersion;
};

/// Pairs the update server's answer ("-"-separated version tokens such as
/// "b0022500-p0001200") with the parts of the type's family that the live data
/// reports an installed version for. Longer prefixes are matched first ("tc" before
/// "t"); a token is used at most once; a token fits a part when it starts with the
/// prefix and the next character is an ASCII digit. The result is in family order.
/// Never throws: tokens that fit no part are ignored, parts without a token or an
/// installed version are left out, and a type without family gives an empty list.
QList<FwPartStatus> resolveFwParts(const Json &liveData, std::optional<DeviceType> type, const QString &answer);

} // namespace ondrel
