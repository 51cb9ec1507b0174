/*
 * Builds the drop-down and the segmented row that the typed templates in the header wrap. Both
 * work on entry indices: a user's choice goes to picked(), which the template turns into a value,
 * while showIndex() moves the selection for the owner without reporting it.
 */
#include "ondrel_setup_app/components/form/enum_choice.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ondrel {

EnumDropdownBase::EnumDropdownBase(const QString &label, const QStringList &entries, int current, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_caption = new QLabel(label, this);
    setTextRole(m_caption, TextRole::BodySmall);
    setMuted(m_caption);
    column->addWidget(m_caption);
    m_combo = new QComboBox(this);
    m_combo->addItems(entries);
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_combo->setAccessibleName(label);
    m_caption->setBuddy(m_combo);
    column->addWidget(m_combo);
    // Filling an empty combo box selects its first entry; an index of -1, for a value not in the
    // list, clears that again.
    showIndex(current);
    // Only a pick by the user is reported; a redraw moves the index silently.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            picked(index);
    });
    setFocusProxy(m_combo);
}

void EnumDropdownBase::showIndex(int index)
{
    if (m_combo->currentIndex() != index) {
        const QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(index);
    }
}

EnumSegmentedBase::EnumSegmentedBase(const QString &label, const QStringList &entries, int current, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_caption = new QLabel(label, this);
    setTextRole(m_caption, TextRole::BodySmall);
    setMuted(m_caption);
    column->addWidget(m_caption);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (int i = 0; i < entries.size(); ++i) {
        auto *b = new QPushButton(entries.at(i), this);
        b->setCheckable(true);
        // One entry gives "only"; three give "first", "middle" and "last".
        b->setProperty("segment", i == 0 && entries.size() == 1 ? "only"
                                  : i == 0                      ? "first"
                                  : i == entries.size() - 1     ? "last"
                                                                : "middle");
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setAccessibleName(label + QStringLiteral(": ") + entries.at(i));
        setAccessibleRole(b, QAccessible::RadioButton);
        // The button's id is its entry index, the same number that m_current and picked() use.
        m_group->addButton(b, i);
        row->addWidget(b);
        m_segments.push_back(b);
    }
    column->addLayout(row);
    // This must not report: picked() is pure virtual here, and the derived object does not exist
    // yet.
    showIndex(current);
    // The selection cannot be cleared: an exclusive group keeps one segment checked, and
    // clicking the checked one changes nothing.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == m_current)
            return;
        // Stored before picked(), so an owner that redraws from its callback finds the new index
        // in place.
        m_current = id;
        picked(id);
    });
    // With no entries there is no segment to take the focus.
    if (!m_segments.empty())
        setFocusProxy(m_segments.front());
}

void EnumSegmentedBase::showIndex(int index)
{
    // An unknown value arrives as -1 and leaves the earlier selection standing, whereas the
    // drop-down clears its own. The sign is tested before the cast, which would turn -1 into a
    // huge number.
    if (index < 0 || size_t(index) >= m_segments.size())
        return;
    m_current = index;
    QPushButton *b = m_segments[size_t(index)];
    if (!b->isChecked()) {
        // Silences the group's toggle signals; being exclusive, it still unchecks the previous
        // segment.
        const QSignalBlocker block(m_group);
        b->setChecked(true);
    }
}

} // namespace ondrel
