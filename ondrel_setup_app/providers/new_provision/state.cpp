/*
 * Holds the data of one provisioning run as a value: startRun creates it, the with functions
 * return changed copies, and canAdvance judges whether the page on top of the stack is complete.
 * Page order and step counting are delegated to the provision_steps functions, which read the
 * state back through its getters. JSON, text and hash are written out field by field for the state
 * and its parts, so a new field must be added to each of them by hand.
 */
#include "ondrel_setup_app/providers/new_provision/state.h"

#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/new_provision/value_text.h"

namespace ondrel {

using namespace provision_detail;

namespace {

Json str(const QString &v) { return Json(v.toStdString()); }

template <typename T>
Json optJson(const std::optional<T> &v)
{
    // An absent value becomes an explicit null, so its key still appears in the document.
    return v ? v->toJson() : Json(nullptr);
}

// ------------------------------------------------------------------ hashing

template <typename T>
size_t h(size_t seed, const T &v)
{
    return hashField(seed, v);
}

} // namespace

// ------------------------------------------------------------------ LanguageConfig

Json LanguageConfig::toJson() const
{
    Json out = Json::object();
    out["selectedLanguage"] = nameJson(selectedLanguage);
    return out;
}

QString LanguageConfig::toString() const { return TextForm("LanguageConfig").f("selectedLanguage", selectedLanguage).done(); }

// The hash functions here each start from a constant of their own, so that types with similar
// fields do not begin from the same seed. Qt's hash containers need equal values to hash alike:
// mix in only fields that equality compares.
size_t qHash(const LanguageConfig &v, size_t seed) noexcept { return h(hashCombine(seed, 0x4c616e67u), v.selectedLanguage); }

// ------------------------------------------------------------------ ModeConfig

Json ModeConfig::toJson() const
{
    Json out = Json::object();
    out["selectedMode"] = nameJson(selectedMode);
    out["auxRelayEnabled"] = auxRelayEnabled;
    out["auxRelayMinPower"] = json::fromOpt(auxRelayMinPower);
    out["controlTolerance"] = json::fromOpt(controlTolerance);
    out["m3RelayMode"] = json::fromOpt(m3RelayMode);
    out["m3RelayLoad"] = json::fromOpt(m3RelayLoad);
    out["m3RelayMeterId"] = json::fromOpt(m3RelayMeterId);
    out["schaltLev"] = json::fromOpt(schaltLev);
    out["schaltMde"] = json::fromOpt(schaltMde);
    out["schaltT1"] = json::fromOpt(schaltT1);
    out["schaltT2"] = json::fromOpt(schaltT2);
    out["schaltT3"] = json::fromOpt(schaltT3);
    return out;
}

QString ModeConfig::toString() const
{
    return TextForm("ModeConfig")
        .f("selectedMode", selectedMode)
        .f("auxRelayEnabled", auxRelayEnabled)
        .f("auxRelayMinPower", auxRelayMinPower)
        .f("controlTolerance", controlTolerance)
        .f("m3RelayMode", m3RelayMode)
        .f("m3RelayLoad", m3RelayLoad)
        .f("m3RelayMeterId", m3RelayMeterId)
        .f("schaltLev", schaltLev)
        .f("schaltMde", schaltMde)
        .f("schaltT1", schaltT1)
        .f("schaltT2", schaltT2)
        .f("schaltT3", schaltT3)
        .done();
}

size_t qHash(const ModeConfig &v, size_t seed) noexcept
{
    seed = hashCombine(seed, 0x4d6f6465u);
    seed = h(seed, v.selectedMode);
    seed = h(seed, v.auxRelayEnabled);
    // The braced list compiles only while these ten fields share one type; a field of another type
    // needs its own line, like the two above. Going through pointers avoids copying the values.
    for (const auto *f : {&v.auxRelayMinPower, &v.controlTolerance, &v.m3RelayMode, &v.m3RelayLoad,
                          &v.m3RelayMeterId, &v.schaltLev, &v.schaltMde, &v.schaltT1, &v.schaltT2, &v.schaltT3})
        seed = h(seed, *f);
    return seed;
}

// ------------------------------------------------------------------ CompatibilityModeConfig

Json CompatibilityModeConfig::toJson() const
{
    Json out = Json::object();
    out["selectedMode"] = nameJson(selectedMode);
    return out;
}

QString CompatibilityModeConfig::toString() const
{
    return TextForm("CompatibilityModeConfig").f("selectedMode", selectedMode).done();
}

size_t qHash(const CompatibilityModeConfig &v, size_t seed) noexcept
{
    return h(hashCombine(seed, 0x436f6d70u), v.selectedMode);
}

// ------------------------------------------------------------------ IpProbe

Json IpProbe::toJson() const
{
    Json out = Json::object();
    out["ip"] = str(ip);
    out["verified"] = verified;
    out["forced"] = forced;
    out["readValue"] = json::fromOpt(readValue);
    out["error"] = json::fromOpt(error);
    return out;
}

QString IpProbe::toString() const
{
    return TextForm("IpProbe")
        .f("ip", ip)
        .f("verified", verified)
        .f("forced", forced)
        .f("readValue", readValue)
        .f("error", error)
        .done();
}

// The probe's outcome counts as well as its address, so a verified probe hashes differently from
// an untried one for the same IP.
size_t qHash(const IpProbe &v, size_t seed) noexcept
{
    seed = hashCombine(seed, 0x49705072u);
    seed = h(seed, v.ip);
    seed = h(seed, v.verified);
    seed = h(seed, v.forced);
    seed = h(seed, v.readValue);
    return h(seed, v.error);
}

// ------------------------------------------------------------------ PeripheryConfig

PeripheryConfig PeripheryConfig::manualVendor(Vendor vendor)
{
    // Starts with an empty probe and no product, the state in which canAdvance accepts the vendor
    // page but not yet the periphery page. clearPeripheryOnPop uses it to fall back to the vendor
    // alone.
    return ManualPeripheryConfig{.vendor = std::move(vendor), .product = std::nullopt, .probe = IpProbe{}};
}

// The tag that toJson writes beside the fields, telling a reader which of the three shapes it has.
// Whatever is neither auto nor manual is taken as advanced, so a fourth alternative needs a branch
// here, in toString and in qHash.
QString PeripheryConfig::runtimeType() const
{
    if (isAuto())
        return QStringLiteral("auto");
    if (isManual())
        return QStringLiteral("manual");
    return QStringLiteral("advanced");
}

// The keys depend on the alternative: "device" for auto, "vendor", "product" and "probe" for
// manual, "config" for advanced. A manual choice without a product writes "product" as null.
Json PeripheryConfig::toJson() const
{
    Json out = Json::object();
    if (const auto *a = asAuto()) {
        out["device"] = a->device.toJson();
    } else if (const auto *m = asManual()) {
        out["vendor"] = m->vendor.toJson();
        out["product"] = optJson(m->product);
        out["probe"] = m->probe.toJson();
    } else if (const auto *adv = asAdvanced()) {
        out["config"] = adv->config.toJson();
    }
    out["runtimeType"] = str(runtimeType());
    return out;
}

QString PeripheryConfig::toString() const
{
    if (const auto *a = asAuto())
        return TextForm("PeripheryConfig.auto").f("device", a->device).done();
    if (const auto *m = asManual())
        return TextForm("PeripheryConfig.manual").f("vendor", m->vendor).f("product", m->product).f("probe", m->probe).done();
    // The dereference relies on auto and manual having returned above.
    return TextForm("PeripheryConfig.advanced").f("config", asAdvanced()->config).done();
}

size_t qHash(const PeripheryConfig &v, size_t seed) noexcept
{
    // Adding the variant's index gives each alternative its own starting seed, so an auto and an
    // advanced choice differ even before their contents are mixed in.
    seed = hashCombine(seed, 0x50657269u + v.variant().index());
    if (const auto *a = v.asAuto())
        return h(seed, a->device);
    if (const auto *m = v.asManual())
        return h(h(h(seed, m->vendor), m->product), m->probe);
    return h(seed, v.asAdvanced()->config);
}

// ------------------------------------------------------------------ NetworkConfig, CloudConfig

Json NetworkConfig::toJson() const
{
    Json out = Json::object();
    out["mode"] = nameJson(mode);
    // The Wi-Fi password is left out here and in toString, so neither the run's JSON nor its text
    // form carries it. A configuration rebuilt from this JSON would lack it.
    out["wifiSsid"] = str(wifiSsid);
    return out;
}

QString NetworkConfig::toString() const
{
    return TextForm("NetworkConfig").f("mode", mode).f("wifiSsid", wifiSsid).done();
}

size_t qHash(const NetworkConfig &v, size_t seed) noexcept
{
    // The password does count in the hash: two configurations that differ only in it print alike
    // but normally hash differently.
    return h(h(h(hashCombine(seed, 0x4e657477u), v.mode), v.wifiSsid), v.wifiPassword);
}

Json CloudConfig::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    return out;
}

QString CloudConfig::toString() const { return TextForm("CloudConfig").f("enabled", enabled).done(); }

size_t qHash(const CloudConfig &v, size_t seed) noexcept { return h(hashCombine(seed, 0x436c6f75u), v.enabled); }

// ------------------------------------------------------------------ NewProvisionState

bool isValidMeterSerial(std::optional<qint64> value)
{
    if (!value)
        return false;
    const qsizetype digits = QString::number(*value).size();
    return digits == 7 || digits == 10;
}

NewProvisionState NewProvisionState::startRun(DevDevice device, DeviceType type, QString entryPath,
                                              QString provisionId)
{
    NewProvisionState s;
    // A type without a page sequence leaves the stack empty. currentPage then gives none,
    // canAdvance false and nextProvisionStep nullopt, though the device and type are still
    // recorded.
    if (const auto first = firstProvisionStep(type))
        s.m_pageStack = {*first};
    s.m_device = std::move(device);
    s.m_deviceType = type;
    s.m_entryPath = std::move(entryPath);
    s.m_provisionId = std::move(provisionId);
    return s;
}

// Generates one copy-and-change function per field. Only the named field changes and nothing
// related is adjusted: a new periphery choice leaves the page stack, the documentation flags and
// the acknowledgement as they were, so a caller has to chain the calls for whatever belongs
// together. The argument is taken by value and moved into the copy.
#define ONDREL_STATE_WITH(Name, Type, member)                                  \
    NewProvisionState NewProvisionState::with##Name(Type v) const              \
    {                                                                          \
        NewProvisionState out = *this;                                         \
        out.member = std::move(v);                                             \
        return out;                                                            \
    }
ONDREL_STATE_WITH(UploadCompleted, bool, m_uploadCompleted)
ONDREL_STATE_WITH(PageStack, QList<ProvisionStep>, m_pageStack)
ONDREL_STATE_WITH(Device, std::optional<DevDevice>, m_device)
ONDREL_STATE_WITH(LanguageConfig, std::optional<LanguageConfig>, m_languageConfig)
ONDREL_STATE_WITH(ModeConfig, std::optional<ModeConfig>, m_modeConfig)
ONDREL_STATE_WITH(CompatibilityModeConfig, CompatibilityModeConfig, m_compatibilityModeConfig)
ONDREL_STATE_WITH(PeripheryConfig, std::optional<PeripheryConfig>, m_peripheryConfig)
ONDREL_STATE_WITH(PeripheryVendor, std::optional<Vendor>, m_peripheryVendor)
ONDREL_STATE_WITH(NetworkConfig, std::optional<NetworkConfig>, m_networkConfig)
ONDREL_STATE_WITH(CloudConfig, CloudConfig, m_cloudConfig)
ONDREL_STATE_WITH(NetworkHandoverComplete, bool, m_networkHandoverComplete)
ONDREL_STATE_WITH(EntryPath, QString, m_entryPath)
ONDREL_STATE_WITH(ProvisionId, std::optional<QString>, m_provisionId)
ONDREL_STATE_WITH(DocStepAvailable, std::optional<bool>, m_docStepAvailable)
ONDREL_STATE_WITH(DocsProductSplit, std::optional<bool>, m_docsProductSplit)
ONDREL_STATE_WITH(ExternalDocsAcknowledged, bool, m_externalDocsAcknowledged)
#undef ONDREL_STATE_WITH

std::optional<ProvisionStep> NewProvisionState::currentPage() const
{
    // constLast requires a list that is not empty, hence the check first. The end of the list is
    // the top of the stack, the page on show.
    if (m_pageStack.isEmpty())
        return std::nullopt;
    return m_pageStack.constLast();
}

namespace {

bool modeSelectionValid(const std::optional<ModeConfig> &mode)
{
    if (!mode || !mode->selectedMode)
        return false;
    // Only mode3 with relay mode 1 depends on a meter, so only there is the serial required. An
    // unset relay mode does not equal 1 and passes.
    if (*mode->selectedMode == MainMode::mode3 && mode->m3RelayMode == 1)
        return isValidMeterSerial(mode->m3RelayMeterId);
    return true;
}

bool networkConfigValid(const std::optional<NetworkConfig> &network)
{
    if (!network || !network->mode)
        return false;
    switch (*network->mode) {
    case NetworkMode::ethernet:
    case NetworkMode::ap:
        return true;
    case NetworkMode::wifi:
        // Wi-Fi is the one mode that needs more input: both name and password must be filled in.
        return !network->wifiSsid.isEmpty() && !network->wifiPassword.isEmpty();
    }
    // Reached only by a value outside the enum. With no default label above, a compiler can warn
    // when a new mode is not handled.
    return false;
}

bool advancedConfigValid(const AdvancedModbusConfig &c)
{
    // Address and port matter for TCP alone, so an RTU setup passes with an empty IP. The IP is
    // checked for presence, not for its form; ports run from 1 to 65535.
    if (c.transport == ModbusTransport::tcp && (c.ip.isEmpty() || c.tcpPort < 1 || c.tcpPort > 65535))
        return false;
    // Holds for either transport: unit 0 to 247, both ends included, and a register from 0 up.
    return c.unitId >= 0 && c.unitId <= 247 && c.meterRegister >= 0;
}

// False without a manual choice, so auto and advanced setups are never held up on the
// documentation page.
bool needsExternalDocsAck(const std::optional<PeripheryConfig> &periphery)
{
    const ManualPeripheryConfig *manual = periphery ? periphery->asManual() : nullptr;
    return manual && vendorNeedsExternalDocs(manual->vendor);
}

} // namespace

// Answers only for the page on top of the stack; earlier pages are not checked again. The pointers
// below look into this state's own choice, and at most one of manual and advanced is set. Each
// page's condition guards against a missing choice itself, since the page can be shown before
// anything was chosen.
bool NewProvisionState::canAdvance() const
{
    const auto page = currentPage();
    if (!page)
        return false;
    const PeripheryConfig *periphery = m_peripheryConfig ? &*m_peripheryConfig : nullptr;
    const ManualPeripheryConfig *manual = periphery ? periphery->asManual() : nullptr;
    const AdvancedPeripheryConfig *advanced = periphery ? periphery->asAdvanced() : nullptr;
    switch (*page) {
    case ProvisionStep::cloudSetup:
    case ProvisionStep::compatibilityModeSelection:
        return true;
    case ProvisionStep::languageSelection:
        return m_languageConfig && m_languageConfig->selectedLanguage.has_value();
    case ProvisionStep::modeSelection:
        return modeSelectionValid(m_modeConfig);
    case ProvisionStep::vendorSelection:
        // An auto choice is not enough here, though it is on the periphery page: this page asks
        // for a vendor or the advanced route.
        return manual || advanced;
    case ProvisionStep::apNetworkHandover:
        // The completed upload also opens this page, which matters for the Wi-Fi meter: its
        // handover comes after the upload, so Next is already free when the page appears.
        return m_networkHandoverComplete || m_uploadCompleted;
    case ProvisionStep::vendorDocumentation:
        // The acknowledgement is asked only for a manual vendor that needs external docs;
        // otherwise the page is optional reading.
        return !needsExternalDocsAck(m_peripheryConfig) || m_externalDocsAcknowledged;
    case ProvisionStep::peripherySelection:
        return (periphery && periphery->isAuto()) || (manual && manual->product) || advanced;
    case ProvisionStep::manualIpConfiguration:
        if (!manual)
            return false;
        // An RTU product is wired and has no IP to probe, so it passes at once. Any other product,
        // or none yet, needs an address whose probe was verified or deliberately forced.
        if (manual->product && manual->product->asModbusRtu())
            return true;
        return !manual->probe.ip.isEmpty() && (manual->probe.verified || manual->probe.forced);
    case ProvisionStep::advancedPeripherySetup:
        return advanced && advancedConfigValid(advanced->config);
    case ProvisionStep::advancedReview:
        // The same rule as on the manual page: RTU needs no probe, TCP needs one that was verified
        // or forced. clearPeripheryOnPop takes both flags back when this page is left backwards.
        return advanced && (advanced->config.transport == ModbusTransport::rtu || advanced->config.probeVerified
                            || advanced->config.probeForced);
    case ProvisionStep::networkSetup:
        return networkConfigValid(m_networkConfig);
    case ProvisionStep::upload:
        return m_uploadCompleted;
    }
    return false;
}

bool NewProvisionState::isApMode() const
{
    // An unknown device or an empty address counts as not in access point mode.
    return m_device && !m_device->ipAddress().isEmpty() && ondrel::isApModeIp(m_device->ipAddress());
}

bool NewProvisionState::needsApNetworkHandover() const
{
    // The handover is needed when the device is reached at its access point address now but is set
    // to another mode, such as ethernet. As long as no network mode is chosen the answer is false,
    // so the handover is neither shown nor counted; expectedStepCount can thus grow by one once
    // the choice is made.
    return isApMode() && m_networkConfig && m_networkConfig->mode && *m_networkConfig->mode != NetworkMode::ap;
}

// The ondrel:: prefix is needed: inside the class the bare name finds this member and hides the
// free function.
int NewProvisionState::expectedStepCount() const { return ondrel::expectedStepCount(*this); }

bool NewProvisionState::worthAskingForRating() const { return ondrel::worthAskingForRating(*this); }

Json NewProvisionState::toJson() const
{
    Json pages = Json::array();
    // Pages are written by name, bottom of the stack first, so the last entry is the current page.
    // Renaming a value in EnumInfo<ProvisionStep> changes this output.
    for (ProvisionStep step : m_pageStack)
        pages.push_back(nameJson(step));
    Json out = Json::object();
    out["uploadCompleted"] = m_uploadCompleted;
    out["pageStack"] = std::move(pages);
    out["device"] = optJson(m_device);
    // The type is stored beside the device because the page list depends on it alone.
    out["deviceType"] = nameJson(m_deviceType);
    out["languageConfig"] = optJson(m_languageConfig);
    out["modeConfig"] = optJson(m_modeConfig);
    out["compatibilityModeConfig"] = m_compatibilityModeConfig.toJson();
    out["peripheryConfig"] = optJson(m_peripheryConfig);
    out["peripheryVendor"] = optJson(m_peripheryVendor);
    out["networkConfig"] = optJson(m_networkConfig);
    out["cloudConfig"] = m_cloudConfig.toJson();
    out["networkHandoverComplete"] = m_networkHandoverComplete;
    out["entryPath"] = str(m_entryPath);
    out["provisionId"] = json::fromOpt(m_provisionId);
    out["docStepAvailable"] = json::fromOpt(m_docStepAvailable);
    out["docsProductSplit"] = json::fromOpt(m_docsProductSplit);
    out["externalDocsAcknowledged"] = m_externalDocsAcknowledged;
    return out;
}

QString NewProvisionState::toString() const
{
    return TextForm("NewProvisionState")
        .f("uploadCompleted", m_uploadCompleted)
        .f("pageStack", m_pageStack)
        .f("device", m_device)
        .f("deviceType", m_deviceType)
        .f("languageConfig", m_languageConfig)
        .f("modeConfig", m_modeConfig)
        .f("compatibilityModeConfig", m_compatibilityModeConfig)
        .f("peripheryConfig", m_peripheryConfig)
        .f("peripheryVendor", m_peripheryVendor)
        .f("networkConfig", m_networkConfig)
        .f("cloudConfig", m_cloudConfig)
        .f("networkHandoverComplete", m_networkHandoverComplete)
        .f("entryPath", m_entryPath)
        .f("provisionId", m_provisionId)
        .f("docStepAvailable", m_docStepAvailable)
        .f("docsProductSplit", m_docsProductSplit)
        .f("externalDocsAcknowledged", m_externalDocsAcknowledged)
        .done();
}

// Covers the same seventeen fields as toJson and toString, read through the getters. Through
// networkConfig the Wi-Fi password takes part here, although the other two leave it out.
size_t qHash(const NewProvisionState &s, size_t seed) noexcept
{
    seed = hashCombine(seed, 0x4e657750u);
    seed = h(seed, s.uploadCompleted());
    seed = h(seed, s.pageStack());
    seed = h(seed, s.device());
    seed = h(seed, s.deviceType());
    seed = h(seed, s.languageConfig());
    seed = h(seed, s.modeConfig());
    seed = h(seed, s.compatibilityModeConfig());
    seed = h(seed, s.peripheryConfig());
    seed = h(seed, s.peripheryVendor());
    seed = h(seed, s.networkConfig());
    seed = h(seed, s.cloudConfig());
    seed = h(seed, s.networkHandoverComplete());
    seed = h(seed, s.entryPath());
    seed = h(seed, s.provisionId());
    seed = h(seed, s.docStepAvailable());
    seed = h(seed, s.docsProductSplit());
    return h(seed, s.externalDocsAcknowledged());
}

} // namespace ondrel
