#pragma once
// The warning under a periphery address that equals the address of the device being set
// up: an orange banner with a title and an explanation. It blocks nothing.
//
//   auto *w = new OwnIpWarning(parent);
//   w->setAddresses(typedIp, runDeviceAddress);   // on every redraw
//
// Shown only while the trimmed typed address equals the device's address exactly (never
// when the device's address is empty); otherwise the widget is hidden and takes no room.
#include <QString>
#include <QWidget>

class QLabel;

namespace ondrel {

class OwnIpWarning : public QWidget {
    Q_OBJECT
public:
    explicit OwnIpWarning(QWidget *parent = nullptr);

    void setAddresses(const QString &ip, const QString &deviceAddress);
    /// Whether `ip` names the device itself.
    static bool applies(const QString &ip, const QString &deviceAddress);
    bool isWarning() const { return m_warning; }

    QLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    bool m_warning = false;
};

} // namespace ondrel
