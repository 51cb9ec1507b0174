/*
 * Collects the texts that would give away a setup write's secrets and blanks them out of strings
 * and exceptions. setupSecretForms builds the list, withoutSecrets replaces its entries in list
 * order, and rethrowWithoutSecrets applies it to a caught failure's message and inner error text.
 * The order matters, so a list put together elsewhere has to be sorted the same way.
 */
#include "ondrel_device_api/repository/setup_secrets.h"

#include "ondrel_device_api/repository/device_auth_required_exception.h"

#include "ondrel_core/http/http_types.h"

#include <QUrl>
#include <algorithm>

namespace ondrel {

bool isSecretSetupKey(const QString &key)
{
    return key == QLatin1String("wifi_pwd") || key == QLatin1String("pw");
}

QStringList setupSecretForms(const DeviceParams &params, const std::optional<QString> &deviceKey)
{
    QStringList forms;
    auto addValue = [&forms](const QString &value) {
        if (value.isEmpty())
            return;
        // For "a b&c" the forms are "a b&c", "a%20b%26c" and "a+b%26c"; for "abc" all three are
        // equal and one entry is kept.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
        QString formEncoded = encoded;
        formEncoded.replace(QLatin1String("%20"), QLatin1String("+"));
        for (const QString &f : {value, encoded, formEncoded})
            if (!forms.contains(f))
                forms << f;
    };
    bool hasSecret = false;
    for (const auto &[key, value] : params) {
        if (isSecretSetupKey(key)) {
            addValue(value);
            hasSecret = hasSecret || !value.isEmpty();
        }
    }
    if (deviceKey)
        addValue(*deviceKey);
    if (hasSecret) {
        const QString query = QString::fromLatin1(encodeHttpParams(params));
        QStringList decoded;
        for (const auto &[key, value] : params)
            decoded << key + QLatin1Char('=') + value;
        for (const QString &q : {query, decoded.join(QLatin1Char('&'))})
            if (!q.isEmpty() && !forms.contains(q))
                forms << q;
    }
    // With "abc" ahead of "abcd", the text "abcd" would turn into "***d" and leave the tail of the
    // longer secret readable.
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return forms;
}

QString withoutSecrets(QString text, const QStringList &forms)
{
    for (const QString &f : forms)
        if (!f.isEmpty())
            text.replace(f, QStringLiteral("***"));
    return text;
}

namespace {

bool holdsAny(const QString &text, const QStringList &forms)
{
    return std::any_of(forms.begin(), forms.end(), [&text](const QString &f) { return !f.isEmpty() && text.contains(f); });
}

} // namespace

void rethrowWithoutSecrets(std::exception_ptr failure, const QStringList &forms)
{
    try {
        // `failure` must not be null, which std::rethrow_exception does not allow. HttpException
        // is caught ahead of Exception so that its type, method and response survive the rebuild.
        std::rethrow_exception(failure);
    } catch (const DeviceAuthRequiredException &) {
        // Its text is made of the device's address and fixed words, never of what was
        // sent; and the upload page asks for the key only when it keeps its type.
        throw;
    } catch (const HttpException &e) {
        // The inner error is checked on its own because its text can hold a secret while the
        // message does not.
        const bool innerHolds = e.innerError() && holdsAny(e.innerError()->text, forms);
        if (!holdsAny(e.message(), forms) && !innerHolds)
            throw;
        std::optional<HttpInnerError> inner = e.innerError();
        if (inner)
            inner->text = withoutSecrets(inner->text, forms);
        throw HttpException(e.type(), withoutSecrets(e.message(), forms), e.method(), e.url(), e.response(),
                            std::move(inner));
    } catch (const Exception &e) {
        if (!holdsAny(e.message(), forms))
            throw;
        throw Exception(withoutSecrets(e.message(), forms));
    }
}

} // namespace ondrel
