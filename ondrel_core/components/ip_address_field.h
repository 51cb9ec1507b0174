#pragma once
// A four-box IPv4 address input.
//
//   auto *f = new IpAddressField({.label = t.ipAddress, .onChanged = [](const QString &ip) {...}});
//   IpAddressField::normalizeIpv4("010.0.0.999")  // "10.0.0.255"
//
// Each box takes only digits (and "." which jumps to the next box); an octet is cut to
// three digits, clamped to 255 and written without leading zeros. Typing a full octet
// moves on to the next box; pasting an address into a box spreads it over that box and
// the following ones; backspace in an empty box goes back and deletes there. The address
// reported is empty when every box is empty, else the four boxes joined by "." with an
// empty box written as "0". The boxes are filled from the controller (or the initial
// value) and show the controller's text again whenever it is changed from outside (that
// change is not reported to the change callback). Return in the last box of a complete
// address submits it (onSubmitted).
#include "ondrel_core/components/text_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;

namespace ondrel {

struct IpAddressFieldSpec {
    TextController *controller = nullptr; // belongs to the caller
    QString initialValue{};                  // used only without a controller
    QString label{};
    QString errorText{};
    std::function<void(const QString &)> onChanged{};
    /// Return or Enter in the last box while every box holds a number (none: the key goes
    /// on to what encloses the field).
    std::function<void()> onSubmitted{};
};

class IpAddressField : public QWidget {
    Q_OBJECT
public:
    explicit IpAddressField(IpAddressFieldSpec spec, QWidget *parent = nullptr);

    static QString normalizeIpv4(const QString &text);
    static QString normalizeOctet(const QString &text);

    QLineEdit *box(int i) const { return m_boxes.at(size_t(i)); }
    /// The address as reported to the change callback.
    QString address() const;
    /// Whether every box holds a number.
    bool isComplete() const;
    void setErrorText(const QString &text);
    QLabel *errorLabel() const { return m_error; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onOctetChanged(int i, const QString &text);
    void setOctet(int i, const QString &text);
    void maybeAdvance(int i, const QString &text);
    void distributePaste(int i, const QString &text);
    void emitAddress();
    void showAddress(const QString &text);

    IpAddressFieldSpec m_spec;
    QPointer<TextController> m_controller;
    std::array<QLineEdit *, 4> m_boxes{};
    /// Box texts after the last handled change (a keystroke the filter dropped changes nothing).
    std::array<QString, 4> m_shown{};
    void syncShown();
    QLabel *m_label = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace ondrel
