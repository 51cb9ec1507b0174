#pragma once
// A one-line label that cuts its text with an ellipsis (full text as tooltip).
#include <QLabel>

namespace ondrel {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    /// Replaces the text and its tooltip.
    void setFullText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ondrel
