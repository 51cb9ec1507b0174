/*
 * Joins four line edits into one dotted address. A user edit reaches onOctetChanged, which either
 * normalizes one box or, when the text holds a dot, hands it to distributePaste. Both paths end in
 * emitAddress, which records the box texts, writes the controller and then runs the change
 * callback. Text coming from the controller takes the other route through showAddress, which fills
 * the boxes without reporting. m_shown is shared by both routes and must match the boxes once a
 * change is handled, because onOctetChanged compares new text with it.
 */
#include "ondrel_core/components/ip_address_field.h"

#include "ondrel_core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrel {

namespace {

// Compares with the ASCII range because QChar::isDigit would also accept the digits of other
// scripts.
QString digitsOnly(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

/// Lets only 0-9 and "." through; anything else is dropped before the box changes.
class OctetInputFilter final : public QValidator {
public:
    using QValidator::QValidator;
    // Cleans the input in place and accepts it, so letters are dropped while the digits around
    // them stay. The cursor moves back by one for each character dropped before it: "1a2" with the
    // cursor at 2 becomes "12" with the cursor at 1.
    State validate(QString &input, int &pos) const override
    {
        QString kept;
        int newPos = pos;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
                kept.append(c);
            else if (i < pos)
                --newPos;
        }
        input = kept;
        pos = qBound(0, newPos, int(kept.size()));
        return Acceptable;
    }
};

} // namespace

QString IpAddressField::normalizeOctet(const QString &text)
{
    QString d = digitsOnly(text);
    if (d.isEmpty())
        return {};
    // The cut comes before leading zeros go, so "0100" becomes "010" and then "10". It also bounds
    // the number at 999, well within toInt's range.
    if (d.size() > 3)
        d.truncate(3);
    int value = d.toInt();
    if (value > 255)
        value = 255;
    return QString::number(value);
}

// Works on each part alone and keeps the number of parts: "300.1" gives "255.1", and an empty part
// stays empty. The result is therefore not necessarily a full address.
QString IpAddressField::normalizeIpv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    QStringList out;
    out.reserve(parts.size());
    for (const QString &p : parts)
        out.append(normalizeOctet(p));
    return out.join(QLatin1Char('.'));
}

IpAddressField::IpAddressField(IpAddressFieldSpec spec, QWidget *parent)
    : QWidget(parent), m_spec(std::move(spec)), m_controller(m_spec.controller)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_label = new QLabel(m_spec.label, this);
    setTextRole(m_label, TextRole::Label);
    column->addWidget(m_label);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    // A controller wins over the initial value even when its text is empty.
    const QString start = m_controller ? m_controller->text() : m_spec.initialValue;
    auto *filter = new OctetInputFilter(this);
    for (int i = 0; i < 4; ++i) {
        auto *box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("octet%1").arg(i));
        // Each part is named by the field and its place, which tells the four apart.
        box->setAccessibleName(QStringLiteral("%1 %2/4").arg(m_spec.label).arg(i + 1));
        box->setAlignment(Qt::AlignCenter);
        box->setPlaceholderText(QStringLiteral("0"));
        box->setValidator(filter);
        box->setInputMethodHints(Qt::ImhDigitsOnly);
        box->setMinimumWidth(56);
        box->installEventFilter(this);
        // textEdited fires for user edits but not for setText, so the boxes can be rewritten from
        // code without coming back into onOctetChanged.
        connect(box, &QLineEdit::textEdited, this, [this, i](const QString &text) { onOctetChanged(i, text); });
        if (i == 3)
            connect(box, &QLineEdit::returnPressed, this, [this] {
                // The filter accepts an empty box too, so returnPressed alone does not show that
                // the address is complete.
                if (m_spec.onSubmitted && isComplete())
                    m_spec.onSubmitted();
            });
        m_boxes[size_t(i)] = box;
        row->addWidget(box, 1);
        if (i < 3) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setObjectName(QStringLiteral("IpAddressDot"));
            row->addWidget(dot, 0, Qt::AlignBottom);
        }
    }
    column->addLayout(row);
    showAddress(start);
    if (m_controller)
        connect(m_controller, &TextController::textChanged, this, [this](const QString &text) {
            if (text != address())
                showAddress(text);
        });
    m_error = new QLabel(this);
    m_error->setProperty("errorText", true);
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    setErrorText(m_spec.errorText);
}

void IpAddressField::setErrorText(const QString &text)
{
    m_spec.errorText = text;
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    for (QLineEdit *b : m_boxes) {
        b->setProperty("error", !text.isEmpty());
        repolish(b);
    }
}

QString IpAddressField::address() const
{
    bool allEmpty = true;
    QStringList parts;
    for (QLineEdit *b : m_boxes) {
        if (!b->text().isEmpty())
            allEmpty = false;
        parts.append(b->text().isEmpty() ? QStringLiteral("0") : b->text());
    }
    return allEmpty ? QString() : parts.join(QLatin1Char('.'));
}

bool IpAddressField::isComplete() const
{
    return std::all_of(m_boxes.begin(), m_boxes.end(), [](const QLineEdit *b) { return !b->text().isEmpty(); });
}

void IpAddressField::showAddress(const QString &text)
{
    const QStringList parts = text.isEmpty() ? QStringList() : text.split(QLatin1Char('.'));
    // Boxes without a matching part are cleared and parts after the fourth are ignored: "10.1"
    // fills two boxes and empties the other two.
    for (int i = 0; i < 4; ++i)
        box(i)->setText(i < parts.size() ? normalizeOctet(parts.at(i)) : QString());
    syncShown();
}

void IpAddressField::syncShown()
{
    for (int i = 0; i < 4; ++i)
        m_shown[size_t(i)] = box(i)->text();
}

void IpAddressField::onOctetChanged(int i, const QString &text)
{
    // A keystroke removed by the filter can arrive here with unchanged text. Going on would report
    // the address again and, in a box holding 192, move the focus.
    if (text == m_shown[size_t(i)])
        return;
    if (text.contains(QLatin1Char('.'))) {
        // A dot typed into the empty box the field has just moved to (the octet before
        // it filled up) only confirms that move.
        if (text == QLatin1String(".") && m_shown[size_t(i)].isEmpty() && i > 0 && !box(i - 1)->text().isEmpty()) {
            // After "192" has moved the focus to the second box, distributePaste would split the
            // typed "." into two empty parts and move on to the third box, skipping the second.
            setOctet(i, QString());
            return;
        }
        distributePaste(i, text);
        return;
    }
    const QString n = normalizeOctet(text);
    if (n != text)
        setOctet(i, n);
    emitAddress();
    maybeAdvance(i, box(i)->text());
}

void IpAddressField::setOctet(int i, const QString &text)
{
    QLineEdit *b = box(i);
    b->setText(text);
    b->setCursorPosition(int(text.size()));
}

void IpAddressField::maybeAdvance(int i, const QString &text)
{
    if (i == 3 || text.isEmpty())
        return;
    // Advances once no further digit can fit: 26 moves on because 260 exceeds 255, while 25 waits
    // for a possible third digit.
    if (text.size() == 3 || text.toInt() * 10 > 255)
        box(i + 1)->setFocus(Qt::OtherFocusReason);
}

void IpAddressField::distributePaste(int i, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    int b = i;
    // Stops at the last box or the last part, whichever comes first. "10." in the first box gives
    // "10" and an empty part, so the second box is cleared and gets the focus.
    for (qsizetype p = 0; p < parts.size() && b <= 3; ++p, ++b)
        setOctet(b, normalizeOctet(parts.at(p)));
    const int last = qBound(0, b - 1, 3);
    box(last)->setFocus(Qt::OtherFocusReason);
    emitAddress();
}

void IpAddressField::emitAddress()
{
    syncShown();
    const QString addr = address();
    // The controller is written before the callback runs, so that both are given the same address
    // in a fixed order.
    if (m_controller && m_controller->text() != addr)
        m_controller->setText(addr);
    if (m_spec.onChanged)
        m_spec.onChanged(addr);
}

bool IpAddressField::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->key() == Qt::Key_Backspace) {
            for (int i = 0; i < 4; ++i) {
                if (watched != box(i))
                    continue;
                if (!box(i)->text().isEmpty() || i == 0)
                    return false;
                QLineEdit *prev = box(i - 1);
                prev->setFocus(Qt::OtherFocusReason);
                if (!prev->text().isEmpty()) {
                    setOctet(i - 1, prev->text().chopped(1));
                    // setOctet raises no textEdited, so the deletion has to be reported here.
                    // Going back from an empty box to "168" leaves "16" and keeps the focus there.
                    emitAddress();
                }
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ondrel
