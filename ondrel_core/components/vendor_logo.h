#pragma once
// A vendor's logo in a square white box, loaded from the network.
//
//   auto *logo = new VendorLogo(vendor.logo, "solar_power");   // 40 x 40
//
// Addresses whose path ends in ".svg" (any letter case; the query does not count) are
// drawn as vector pictures, any other as bitmaps; both are scaled to fit. The fallback
// icon shows without an address, while loading and when loading fails. Downloads go
// through one shared network manager with a disk cache; tests inject their own manager.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

namespace ondrel {

class VendorLogo : public QWidget {
    Q_OBJECT
public:
    enum class State { Fallback, Loading, Loaded, Failed };

    /// `fallbackIcon` is a Material icon name.
    explicit VendorLogo(const QString &logoUrl, const QString &fallbackIcon = QStringLiteral("solar_power"),
                        int size = 40, QWidget *parent = nullptr);
    ~VendorLogo() override;

    static bool isSvg(const QString &address);

    /// The network manager used for logos (a process-wide one with a disk cache unless
    /// set). The caller keeps ownership of a manager it sets.
    static QNetworkAccessManager *networkManager();
    static void setNetworkManager(QNetworkAccessManager *manager);
    /// Forgets the in-memory copies of loaded logos.
    static void clearMemoryCache();

    State state() const { return m_state; }
    QString logoUrl() const { return m_url; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

signals:
    void stateChanged(ondrel::VendorLogo::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void start();
    void finish(QNetworkReply *reply);
    void setState(State s);
    bool takeData(const QByteArray &data);

    QString m_url;
    QString m_fallback;
    int m_size;
    State m_state = State::Fallback;
    QByteArray m_svg;
    QImage *m_image = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace ondrel
