#pragma once
// A row of controls that lies side by side where it has room for all of them and stacks
// them top to bottom where it has not, so a narrow column never has to grow wider than
// its space for it. Its minimum width is that of its widest control.
//
//   auto *row = new FittingRow(8, parent);
//   row->addWidget(dhcpButton, 1);
//   row->addWidget(staticButton, 1);
#include <QBoxLayout>
#include <QWidget>

namespace ondrel {

class FittingRow : public QWidget {
    Q_OBJECT
public:
    explicit FittingRow(int spacing = 0, QWidget *parent = nullptr);
    void addWidget(QWidget *widget, int stretch = 0);
    /// True while the controls lie side by side.
    bool isSideBySide() const { return m_box->direction() == QBoxLayout::LeftToRight; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    /// The width the controls need side by side.
    int sideBySideWidth() const;
    void arrange(int width);

    QBoxLayout *m_box;
};

} // namespace ondrel
