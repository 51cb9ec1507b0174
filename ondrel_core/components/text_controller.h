#pragma once
// A text value shared between a screen and an input control.
//
//   TextController address;                        // owned by the screen
//   auto *field = new IpAddressField({.controller = &address, .label = t.ip});
//   connect(&address, &TextController::textChanged, ...);
#include <QObject>
#include <QString>

namespace ondrel {

class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = {}, QObject *parent = nullptr)
        : QObject(parent), m_text(std::move(text)) {}
    const QString &text() const { return m_text; }
    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit textChanged(m_text);
    }

signals:
    void textChanged(const QString &text);

private:
    QString m_text;
};

} // namespace ondrel
