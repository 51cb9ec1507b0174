#pragma once
// Keeping a setup write's secrets out of the error texts it produces.
//
// Over plain HTTP a setup write carries its parameters, the Wi-Fi password among them,
// in the query of its address; over HTTPS the device key travels in the form. Texts
// that describe a failed write (exception messages, log lines, the report of a failed
// upload) are made without either:
//
//   const QStringList forms = setupSecretForms(params, device.password());
//   try { ... } catch (...) { rethrowWithoutSecrets(std::current_exception(), forms); }
//   AppLogger::warn(withoutSecrets(e.toString(), forms));
#include "ondrel_device_api/repository/device_repository.h"

#include <QStringList>
#include <exception>
#include <optional>

namespace ondrel {

/// Parameter keys whose values are secrets: "wifi_pwd" and "pw".
bool isSecretSetupKey(const QString &key);

/// The texts that must not appear in an error text about a write of `params`: the whole
/// query (encoded and decoded), and each non-empty value of a secret key and `deviceKey` as given,
/// percent-encoded and form-encoded; longest first.
QStringList setupSecretForms(const DeviceParams &params, const std::optional<QString> &deviceKey = std::nullopt);

/// `text` with every form replaced by "***".
QString withoutSecrets(QString text, const QStringList &forms);

/// Rethrows `failure`. When its text holds one of the forms it is replaced by a failure
/// of the same kind without them: an HttpException keeps its type, method, address,
/// answer and inner error (whose text is cleaned as well); another ondrel::Exception
/// becomes an ondrel::Exception with the cleaned text. A DeviceAuthRequiredException
/// (whose text holds only the device's address) and anything else pass unchanged.
[[noreturn]] void rethrowWithoutSecrets(std::exception_ptr failure, const QStringList &forms);

} // namespace ondrel
