/*
 * Describes the updatable firmware parts of each device family and pairs them with the version
 * tokens of an update answer. resolveFwParts picks the family by type, splits the answer, finds a
 * token for each part and reads the installed version from the live data; the resulting status
 * objects then compare the two versions. The family tables are shared constants, and callers
 * receive copies of them.
 */
#include "ondrel_core/models/device/fw_parts.h"

#include <algorithm>

namespace ondrel {

namespace {

using K = FwPartKind;

const FwFamilySpec &brenvoFamily()
{
    // Built on the first call, and C++ makes sure that concurrent first calls build it only once.
    // The order of the parts matters, since resolveFwParts reports them in this order whatever the
    // order of the tokens.
    static const FwFamilySpec f(QStringLiteral("brenvo"),
                                {FwPartSpec(K::controller, QStringLiteral("b"), QStringLiteral("fwversion"), std::nullopt),
                                 FwPartSpec(K::powerStage, QStringLiteral("p"), QStringLiteral("psversion"), QStringLiteral("ps_fw")),
                                 FwPartSpec(K::powerStage9s, QStringLiteral("s"), QStringLiteral("p9sversion"), QStringLiteral("p9s_fw"))});
    return f;
}

const FwFamilySpec &tyrmel2Family()
{
    static const FwFamilySpec f(QStringLiteral("ac_tyrmel_2"),
                                {FwPartSpec(K::controller, QStringLiteral("t"), QStringLiteral("fwversion"), std::nullopt),
                                 FwPartSpec(K::coController, QStringLiteral("tc"), QStringLiteral("coversion"), QStringLiteral("co_fw")),
                                 FwPartSpec(K::powerStage, QStringLiteral("tp"), QStringLiteral("psversion"), QStringLiteral("ps_fw"))});
    return f;
}

const FwFamilySpec &dravikFamily()
{
    static const FwFamilySpec f(QStringLiteral("dravik"),
                                {FwPartSpec(K::controller, QStringLiteral("d"), QStringLiteral("fwversion"), std::nullopt),
                                 FwPartSpec(K::powerStage, QStringLiteral("dp"), QStringLiteral("psversion"), QStringLiteral("ps_fw"))});
    return f;
}

const FwFamilySpec &kestroFamily()
{
    static const FwFamilySpec f(QStringLiteral("kestro"),
                                {FwPartSpec(K::controller, QStringLiteral("k"), QStringLiteral("fwversion"), std::nullopt),
                                 FwPartSpec(K::coController, QStringLiteral("kc"), QStringLiteral("coversion"), QStringLiteral("co_fw")),
                                 FwPartSpec(K::powerStage, QStringLiteral("kp"), QStringLiteral("psversion"), QStringLiteral("ps_fw"))});
    return f;
}

// QChar::isDigit would also accept digits of other scripts.
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool tokenFits(const QString &token, const QString &prefix)
{
    // The size test must come first, as it makes the index of the following character valid. With
    // prefix "t", "t0012" fits, "tc0012" fails because "c" is no digit, and a bare "t" is too
    // short.
    return token.size() > prefix.size() && token.startsWith(prefix) && isAsciiDigit(token.at(prefix.size()));
}

QString liveValueText(const Json &value)
{
    // Strings are taken directly because dumping them would add quotes. Other values keep their
    // JSON text, so the number 1200 becomes "1200".
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(value));
}

} // namespace

QString FwPartSpec::updStateField() const
{
    if (!m_setupKey)
        return QStringLiteral("upd_state");
    const qsizetype cut = m_setupKey->indexOf(QLatin1Char('_'));
    // For "p9s_fw" the cut is 3, which gives "p9s_upd_state"; a key without an underscore is used
    // whole.
    return (cut < 0 ? *m_setupKey : m_setupKey->left(cut)) + QStringLiteral("_upd_state");
}

QString FwPartSpec::toString() const
{
    return QStringLiteral("FwPartSpec(kind: %1, prefix: %2, dataKey: %3, setupKey: %4)")
        .arg(enumToString(m_kind), m_prefix, m_dataKey, m_setupKey.value_or(QStringLiteral("null")));
}

QString FwFamilySpec::toString() const
{
    QStringList parts;
    for (const FwPartSpec &p : m_parts)
        parts << p.toString();
    return QStringLiteral("FwFamilySpec(name: %1, parts: [%2])").arg(m_name, parts.join(QStringLiteral(", ")));
}

bool FwPartStatus::updateAvailable() const
{
    const auto installed = fwVersionDigits(m_installedVersion);
    const auto offered = fwVersionDigits(m_offeredVersion);
    // If either version has no digit value the result is false, so an unreadable version does not
    // announce an update.
    return installed && offered && *installed != *offered;
}

QString FwPartStatus::toString() const
{
    return QStringLiteral("FwPartStatus(spec: %1, installedVersion: %2, offeredVersion: %3)")
        .arg(m_spec.toString(), m_installedVersion, m_offeredVersion);
}

std::optional<FwFamilySpec> fwFamilySpecFor(std::optional<DeviceType> type)
{
    if (!type)
        return std::nullopt;
    switch (*type) {
    // Both types share one table; a part whose version key is missing from the live data is
    // dropped later in resolveFwParts.
    case DeviceType::brenvo:
    case DeviceType::brenvo9s:
        return brenvoFamily();
    case DeviceType::actyrmel2:
        return tyrmel2Family();
    case DeviceType::dravikIot35:
    case DeviceType::dravikIot9:
        return dravikFamily();
    case DeviceType::kestro:
        return kestroFamily();
    case DeviceType::actyrmelE:
    case DeviceType::dctyrmel2:
    case DeviceType::wifimeter:
        return std::nullopt;
    }
    return std::nullopt;
}

QList<FwPartStatus> resolveFwParts(const Json &liveData, std::optional<DeviceType> type, const QString &answer)
{
    const std::optional<FwFamilySpec> family = fwFamilySpecFor(type);
    // The family is dereferenced throughout the rest of the method, so this exit has to come
    // first.
    if (!family || !liveData.is_object())
        return {};

    // Skipping empty parts absorbs doubled or trailing dashes, and an empty answer yields no
    // tokens and thus an empty result.
    const QStringList tokens = answer.trimmed().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    QList<bool> used(tokens.size(), false);

    // Longest prefix first so that "tc" and "tp" are tried before "t"; stable for ties.
    QList<qsizetype> order;
    // Indices are sorted instead of the parts, so that family order can be restored at the end.
    // For the "ac_tyrmel_2" family the search order becomes 1, 2, 0.
    for (qsizetype i = 0; i < family->parts().size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return family->parts().at(a).prefix().size() > family->parts().at(b).prefix().size();
    });

    struct Found {
        qsizetype familyIndex;
        FwPartStatus status;
    };
    QList<Found> found;
    for (const qsizetype partIndex : order) {
        const FwPartSpec &part = family->parts().at(partIndex);
        qsizetype tokenIndex = -1;
        // The first free token that fits wins: with "t0011-t0012" the controller gets "t0011" and
        // the other stays unused.
        for (qsizetype t = 0; t < tokens.size(); ++t) {
            if (!used.at(t) && tokenFits(tokens.at(t), part.prefix())) {
                tokenIndex = t;
                break;
            }
        }
        if (tokenIndex < 0)
            continue;
        const auto it = liveData.find(toStd(part.dataKey()));
        if (it == liveData.end() || it->is_null())
            continue; // the token stays free for the other parts
        used[tokenIndex] = true;
        found.append(Found{partIndex, FwPartStatus(part, liveValueText(*it), tokens.at(tokenIndex))});
    }

    // Parts were found in prefix order. For "t0022500-tp0001200" the power stage, index 2, comes
    // before the controller, index 0, until this sort puts the controller first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.familyIndex < b.familyIndex; });
    QList<FwPartStatus> result;
    for (const Found &f : found)
        result.append(f.status);
    return result;
}

} // namespace ondrel
