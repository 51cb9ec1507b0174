#pragma once
// A card with a title that opens and closes to show its controls.
//
//   auto *s = new AdvancedSection({.title = t.battery(), .initiallyExpanded = false,
//                                  .buildChildren = [this] { return batteryControls(); }});
//
// Whether the section is open is its own state: the owner's redraws do not change it.
// A closed section holds no content; opening it builds the controls afresh from the
// owner's current values, so keep pointers to them as QPointer.
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QVBoxLayout;

namespace ondrel {

struct AdvancedSectionSpec {
    QString title{};
    /// A smaller muted line under the title; empty: none.
    QString subtitle{};
    /// A Material icon before the title; empty: none.
    QString leadingIcon{};
    bool initiallyExpanded = false;
    std::function<QList<QWidget *>()> buildChildren{};
};

class AdvancedSection : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSection(AdvancedSectionSpec spec, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QAbstractButton *header() const { return m_header; }
    /// The controls shown now (empty while closed).
    QList<QWidget *> children() const { return m_children; }

signals:
    void expandedChanged(bool expanded);

private:
    void syncHeader();

    AdvancedSectionSpec m_spec;
    QAbstractButton *m_header = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QList<QWidget *> m_children;
    bool m_expanded = false;
};

} // namespace ondrel
