#pragma once
// A row that behaves as a radio button: a radio mark, a title (bold when chosen), an
// optional description below it and an optional trailing icon. Title and description
// wrap onto further lines where the row is narrow, and the row grows to hold them (its
// height follows its width). A click or Space chooses it; pressing the chosen row again
// keeps it chosen. The row never changes its own mark: its page sets the mark from the
// run's state on every redraw.
//
//   auto *row = new RadioRow(t.english(), {}, {}, parent);
//   row->setFramed(true);                 // a tile of its own: outline, filled while chosen
//   connect(row, &RadioRow::clicked, page, [..] { run()->selectLanguage(...); });
//   row->setChecked(state.language == english);   // on every redraw
#include <QAbstractButton>

namespace ondrel {

class RadioRow : public QAbstractButton {
    Q_OBJECT
public:
    RadioRow(const QString &title, const QString &description = {}, const QString &icon = {},
             QWidget *parent = nullptr);
    QString description() const { return m_description; }
    /// Framed: the row draws its own rounded outline (the theme's chosen fill and edge while
    /// chosen, else a 1 px outline); unframed, it sits inside a card that draws them.
    void setFramed(bool framed);
    bool isFramed() const { return m_framed; }
    /// The focus came from the keyboard, so the focus ring is drawn.
    bool showsFocusRing() const { return hasFocus() && m_focusRing; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    /// A click chooses and never clears.
    void nextCheckState() override {}
    void focusInEvent(QFocusEvent *event) override;
    /// The bold title of a chosen row may need other lines.
    void checkStateSet() override;

private:
    /// Where title and description go in a row `width` wide, and the height they need.
    struct TextLayout {
        QRect title;
        QRect description;
        int height = 0;
    };
    TextLayout textLayout(int width) const;
    QFont titleFont() const;
    QFont descriptionFont() const;

    QString m_description;
    QString m_icon;
    bool m_framed = false;
    bool m_focusRing = false; ///< focus came from the keyboard (a click shows no ring)
};

} // namespace ondrel
