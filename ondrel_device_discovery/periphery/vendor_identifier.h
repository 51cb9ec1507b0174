#pragma once
// Asks a host for its model with a vendor's identifications (HTTP JSON path or one
// Modbus register) and matches the model text against the vendor's products.
//
//   VendorIdentifier id;
//   std::optional<VendorMatch> m = co_await id.identifyProduct("192.168.1.40", vendor, false);
//   if (m) use(m->model, m->product);
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_device_discovery/periphery/probe_primitives.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace ondrel {

class HttpClient;

/// The model a host reported and the product it matched.
struct VendorMatch {
    QString model;
    Product product;
    bool operator==(const VendorMatch &) const = default;
};

struct VendorIdentifierOptions {
    std::chrono::milliseconds httpConnectTimeout{5000};
    std::chrono::milliseconds httpReceiveTimeout{5000};
    ModbusTimeouts modbus{};
};

/// The first product of the vendor, in catalogue order, that takes part (discoverable or
/// hidden products shown), speaks one of `protocols` and matches the model; logs the
/// match or the miss.
std::optional<Product> matchVendorProduct(const Vendor &vendor, const QString &model, const QStringList &protocols,
                                          bool showHidden);

class VendorIdentifier {
public:
    explicit VendorIdentifier(VendorIdentifierOptions options = {});
    ~VendorIdentifier();
    VendorIdentifier(const VendorIdentifier &) = delete;
    VendorIdentifier &operator=(const VendorIdentifier &) = delete;

    /// The first identification (catalogue order) whose model leads to a product.
    QCoro::Task<std::optional<VendorMatch>> identifyProduct(QString address, Vendor vendor, bool showHidden);
    /// Closes the HTTP client.
    void dispose();

    /// The model over HTTP: GET scheme://host:port<path>, the value at the model path.
    QCoro::Task<std::optional<QString>> identifyHttp(QString host, HttpIdentificationConfig config);
    /// The model over Modbus: one register read of the identification's unit.
    QCoro::Task<std::optional<QString>> identifyModbus(QString host, ModbusIdentificationConfig config);

private:
    VendorIdentifierOptions m_options;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace ondrel
