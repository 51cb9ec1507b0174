#pragma once
// A bold section title with an optional trailing control 8 px after it.
//
//   auto *header = new SectionHeader(title, new Spinner(16));
//   header->setTrailing(countLabel);      // the old trailing control leaves at once
#include <QLabel>
#include <QWidget>

namespace ondrel {

class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString &title, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    void setTrailing(QWidget *trailing);
    QWidget *trailing() const { return m_trailing; }
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
    QWidget *m_trailing = nullptr;
};

} // namespace ondrel
