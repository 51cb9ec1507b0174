#pragma once
// A row of controls of equal width that lies side by side where each has room for the
// widest one's preferred width and stacks them top to bottom where it has not, so a narrow column never has to
// grow wider than its space for it. Its minimum width is that of its widest control; its
// height follows the arrangement (the controls' heights do not depend on their widths).
//
//   auto *row = new FittingRow(8, parent);
//   row->addWidget(dhcpButton);
//   row->addWidget(staticButton);
#include <QBoxLayout>
#include <QWidget>

namespace ondrel {

class FittingRow : public QWidget {
    Q_OBJECT
public:
    explicit FittingRow(int spacing = 0, QWidget *parent = nullptr);
    void addWidget(QWidget *widget);
    /// True while the controls lie side by side.
    bool isSideBySide() const { return m_box->direction() == QBoxLayout::LeftToRight; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    /// The width the controls prefer side by side.
    int sideBySideWidth() const;
    void arrange(int width);

    QBoxLayout *m_box;
};

} // namespace ondrel
