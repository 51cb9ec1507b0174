#pragma once
// The energy distribution pie: a ring of one section per slice from 12 o'clock, the
// total (or the slice under the pointer) in the centre, and a legend with shares.
//
//   auto *pie = new EnergyDistributionPie({title, {{solar, 7.5, green}, {grid, 2.5, red}}, total, "kWh"});
#include "ondrel_setup_app/screens/device_statistics/geometry/statistics_controls_geometry.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <QVariantAnimation>

class QLabel;

namespace ondrel {

class FlowLayout;
class EnergyDistributionPie;

struct EnergySlice {
    QString label;
    double value = 0;  ///< in the pie's unit
    QColor color;
    bool operator==(const EnergySlice &) const = default;
};

/// The ring and its centre text.
class PieView : public QWidget {
    Q_OBJECT
public:
    explicit PieView(EnergyDistributionPie *pie);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QPointF centre() const { return QPointF(width() / 2.0, height() / 2.0); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void pointerAt(const QPointF &position);
    EnergyDistributionPie *m_pie;
};

class EnergyDistributionPie : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QList<EnergySlice> slices;
        QString totalLabel;
        QString unit;
    };
    explicit EnergyDistributionPie(Inputs inputs, QWidget *parent = nullptr);
    /// As wide as it may be (the layout narrows it to the room there is).
    QSize sizeHint() const override { return QSize(kMaxWidth, QFrame::sizeHint().height()); }
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    double total() const;
    /// The highlighted slice, -1 for none.
    int highlighted() const { return m_highlighted; }
    void setHighlighted(int index);
    /// The centre's two lines: the label (or the total label) and the value.
    QStringList centreText() const;
    /// The legend lines, e.g. "Solar share 7.5 kWh (75%)".
    QStringList legendText() const;
    PieView *view() const { return m_view; }
    /// The ring width of each section now (moving over 150 ms after a highlight change).
    double ringWidth(int index) const;

    static constexpr int kMaxWidth = 720;

private:
    void rebuildLegend();
    QList<double> values() const;

    Inputs m_inputs;
    int m_highlighted = -1;
    int m_previousHighlight = -1;
    QVariantAnimation m_transition;
    QLabel *m_title;
    PieView *m_view;
    QWidget *m_legend;
    FlowLayout *m_legendLayout;
    friend class PieView;
};

/// The shimmering placeholder of the pie.
class EnergyDistributionPieSkeleton : public QFrame {
    Q_OBJECT
public:
    explicit EnergyDistributionPieSkeleton(int legendEntries = 2, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_legendEntries;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

} // namespace ondrel
