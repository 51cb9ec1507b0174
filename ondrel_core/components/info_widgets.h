#pragma once
// Small display controls shared by many screens.
//
//   new InfoRow({.label = tr("Serial"), .value = sn}, card);               // label/value row
//   new InfoRow({.label = t.ip, .value = ip, .onTap = [] {...}, .trailingIcon = "content_copy"});
//                                            // a Tab stop: Enter or Space runs onTap
//   new InfoBanner(texts.hint);              // info icon + small muted text
//   new LabelledSeparator(texts.scanner.notDiscovered);
//   auto *d = makeDivider();                 // thin horizontal rule
#include "ondrel_core/theme/color_scheme.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ondrel {

/// A thin horizontal divider in the outline-variant colour.
QFrame *makeDivider(QWidget *parent = nullptr);

struct InfoRowSpec {
    QString label{};
    QString value{};
    /// The scheme to draw with; the current theme's when absent.
    std::optional<ColorScheme> colorScheme{};
    bool divider = true;
    std::function<void()> onTap{};
    /// Material icon name shown after a tappable value (e.g. "open_in_new").
    QString trailingIcon{};
    std::optional<QColor> valueColor{};
    QString hint{};
};

class InfoRow : public QWidget {
    Q_OBJECT
public:
    explicit InfoRow(InfoRowSpec spec, QWidget *parent = nullptr);
    const InfoRowSpec &spec() const { return m_spec; }
    QLabel *valueLabel() const { return m_value; }
    QLabel *hintLabel() const { return m_hint; }
    bool hasDivider() const { return m_divider != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void tap();

    InfoRowSpec m_spec;
    QWidget *m_valueArea = nullptr;
    QLabel *m_value = nullptr;
    QLabel *m_hint = nullptr;
    QFrame *m_divider = nullptr;
};

class InfoBanner : public QWidget {
    Q_OBJECT
public:
    explicit InfoBanner(const QString &text, QWidget *parent = nullptr);
    QLabel *textLabel() const { return m_text; }

private:
    QLabel *m_text;
};

class LabelledSeparator : public QWidget {
    Q_OBJECT
public:
    explicit LabelledSeparator(const QString &label, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label;
};

} // namespace ondrel
