#pragma once
// Choices over a fixed, ordered list of enumeration members: a drop-down field and a
// captioned segmented button. Both list the members in the order given, not in the
// enumeration's declaration order.
//
//   auto *d = new EnumDropdown<Parity>({.label = t.parity(), .value = Parity::None,
//                                       .values = {Parity::None, Parity::Even, Parity::Odd},
//                                       .labelOf = parityLabel, .onChanged = [](Parity p) {...}});
//   d->setValue(model.parity);   // on every redraw
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;

namespace ondrel {

template <typename T>
struct EnumChoiceSpec {
    QString label{};
    T value{};
    std::vector<T> values{};
    std::function<QString(T)> labelOf{};
    std::function<void(T)> onChanged{};
};

/// The untyped part of EnumDropdown: an outlined drop-down over entry indices.
class EnumDropdownBase : public QWidget {
    Q_OBJECT
public:
    QComboBox *comboBox() const { return m_combo; }
    QLabel *caption() const { return m_caption; }

protected:
    EnumDropdownBase(const QString &label, const QStringList &entries, int current, QWidget *parent);
    void showIndex(int index);
    virtual void picked(int index) = 0;

private:
    QLabel *m_caption = nullptr;
    QComboBox *m_combo = nullptr;
};

/// The untyped part of EnumSegmented: a caption over one exclusive row of segments.
class EnumSegmentedBase : public QWidget {
    Q_OBJECT
public:
    QPushButton *segment(int index) const { return m_segments.at(size_t(index)); }
    int segmentCount() const { return int(m_segments.size()); }
    QLabel *caption() const { return m_caption; }

protected:
    EnumSegmentedBase(const QString &label, const QStringList &entries, int current, QWidget *parent);
    void showIndex(int index);
    virtual void picked(int index) = 0;

private:
    QLabel *m_caption = nullptr;
    QButtonGroup *m_group = nullptr;
    std::vector<QPushButton *> m_segments;
    int m_current = -1;
};

namespace detail {
template <typename T>
QStringList entryTexts(const EnumChoiceSpec<T> &spec)
{
    QStringList out;
    for (const T &v : spec.values)
        out.append(spec.labelOf ? spec.labelOf(v) : QString());
    return out;
}
template <typename T>
int indexOf(const std::vector<T> &values, const T &value)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value)
            return int(i);
    return -1;
}
} // namespace detail

template <typename T>
class EnumDropdown final : public EnumDropdownBase {
public:
    explicit EnumDropdown(EnumChoiceSpec<T> spec, QWidget *parent = nullptr)
        : EnumDropdownBase(spec.label, detail::entryTexts(spec), detail::indexOf(spec.values, spec.value), parent),
          m_values(std::move(spec.values)), m_onChanged(std::move(spec.onChanged))
    {
    }
    void setValue(const T &value) { showIndex(detail::indexOf(m_values, value)); }

private:
    void picked(int index) override
    {
        if (index >= 0 && size_t(index) < m_values.size() && m_onChanged)
            m_onChanged(m_values[size_t(index)]);
    }
    std::vector<T> m_values;
    std::function<void(T)> m_onChanged;
};

template <typename T>
class EnumSegmented final : public EnumSegmentedBase {
public:
    explicit EnumSegmented(EnumChoiceSpec<T> spec, QWidget *parent = nullptr)
        : EnumSegmentedBase(spec.label, detail::entryTexts(spec), detail::indexOf(spec.values, spec.value), parent),
          m_values(std::move(spec.values)), m_onChanged(std::move(spec.onChanged))
    {
    }
    void setValue(const T &value) { showIndex(detail::indexOf(m_values, value)); }

private:
    void picked(int index) override
    {
        if (index >= 0 && size_t(index) < m_values.size() && m_onChanged)
            m_onChanged(m_values[size_t(index)]);
    }
    std::vector<T> m_values;
    std::function<void(T)> m_onChanged;
};

} // namespace ondrel
