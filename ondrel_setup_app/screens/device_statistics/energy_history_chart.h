#pragma once
// The card that draws one period of energy history: bands for a day, stacked bars for a
// month or a year, a legend whose chips hide and show series, and one selected bucket
// explained in a pill pinned above the plot. Painted with QPainter over the pure
// geometry of chart_geometry.h.
//
//   auto *chart = new EnergyHistoryChart({title, series, ChartTimespan::month, "Wh",
//                                         HistoryChartMode::bars, "12.3 kWh"});
//   chart->setInputs(next);   // another period: hidden labels chosen by the user stay
#include "ondrel_setup_app/screens/device_statistics/geometry/chart_geometry.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>
#include <optional>

class QLabel;
class QPainter;

namespace ondrel {

class FlowLayout;
class EnergyHistoryChart;

/// A legend chip: a ringed circle with a check mark and the series' label; a tap hides
/// or shows the series.
class LegendToggle : public QAbstractButton {
    Q_OBJECT
public:
    LegendToggle(const QString &label, const QColor &color, QWidget *parent = nullptr);
    void setShown(bool shown);
    bool isShown() const { return m_shown; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QColor m_color;
    bool m_shown = true;
    bool m_keyboardFocus = false;
};

/// The plot of EnergyHistoryChart (axes, bands or bars, marker and pill).
class ChartPlotView : public QWidget {
    Q_OBJECT
public:
    explicit ChartPlotView(EnergyHistoryChart *chart);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    /// The plot area (inside the label column and strip) in this widget's coordinates.
    QRectF plotRect() const;
    /// How often the drawn shapes (axes, bands, bars) were laid out anew: only a change of
    /// the data, the hidden series or the size does it, never a pointer move.
    int geometryBuilds() const { return m_geometryBuilds; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    /// What is drawn over the cached shapes for a selected bucket.
    struct Overlay {
        double markerX = 0;
        QRectF pill;
        QList<TooltipLine> lines;
        QRectF area;  ///< everything the overlay paints (marker, darkened rods, pill)
    };
    friend class EnergyHistoryChart;
    int bucketAt(double x) const;
    /// Lays out the shapes and draws them into the cache when the data, the hidden
    /// series or the size changed since the last time.
    void ensureGeometry();
    bool geometryIsCurrent() const;
    Overlay overlayFor(int bucket) const;
    /// Repaints only where the selection's overlay was and where it goes.
    void selectionMoved(std::optional<int> from, std::optional<int> to);
    void paintBase(QPainter &painter, const ChartStacks &stacks, const ChartAxis &axis);
    EnergyHistoryChart *m_chart;
    QPixmap m_cache;
    quint64 m_cacheGeneration = 0;
    QSize m_cacheSize;
    QList<BarRod> m_rods;  ///< bars mode: bucket-major, one rod per visible group
    int m_rodGroups = 0;
    int m_geometryBuilds = 0;
};

class EnergyHistoryChart : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        QList<HistorySeries> series;
        ChartTimespan timespan = ChartTimespan::day;
        QString unit;
        HistoryChartMode mode = HistoryChartMode::area;
        QString total;
    };

    explicit EnergyHistoryChart(Inputs inputs, QWidget *parent = nullptr);

    /// New inputs: unseen labels get their defaults, seen ones keep the user's choice;
    /// the values move to the new ones over 150 ms.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    const QSet<QString> &hiddenLabels() const { return m_hidden; }
    /// Hides a shown series or shows a hidden one (as its legend chip does).
    void toggle(const QString &label);
    LegendToggle *legendToggle(const QString &label) const;
    QList<LegendToggle *> legendToggles() const { return m_toggles; }
    ChartPlotView *plot() const { return m_plot; }

    /// The selected bucket, none when nothing is selected or it lies beyond the data.
    std::optional<int> selectedBucket() const;
    /// Selects a bucket (none clears); choosing the selected one again changes nothing.
    void selectBucket(std::optional<int> bucket);
    /// The tooltip text of the selected bucket, empty without one.
    QString tooltipText() const;

    /// The stacks of the values drawn now (mid-transition values while animating).
    const ChartStacks &drawnStacks() const { return m_drawnStacks; }
    /// The stacks of the target values.
    const ChartStacks &stacks() const { return m_stacks; }
    ChartAxis axis() const;
    bool isAnimating() const;
    /// Jumps to the end of a running transition.
    void finishTransition();

    static constexpr int kMaxWidth = 720;
    static constexpr int kTransitionMs = 150;

signals:
    void selectionChanged(std::optional<int> bucket);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void applyDefaults();
    void rebuildLegend();
    void refreshDrawn();

    Inputs m_inputs;
    QSet<QString> m_hidden;
    QSet<QString> m_seen;
    std::optional<int> m_selected;
    QHash<QString, QList<double>> m_from;   ///< values at the start of the transition
    QList<HistorySeries> m_drawn;           ///< what is painted now
    ChartStacks m_stacks;                   ///< of the inputs, without the hidden series
    ChartStacks m_drawnStacks;              ///< of m_drawn, without the hidden series
    QVariantAnimation m_transition;
    QLabel *m_title;
    QLabel *m_total;
    ChartPlotView *m_plot;
    QWidget *m_legend;
    FlowLayout *m_legendLayout;
    QList<LegendToggle *> m_toggles;
    quint64 m_generation = 1;  ///< grows with every change of what the plot draws
    friend class ChartPlotView;
};

/// The shimmering placeholder of EnergyHistoryChart while the data loads.
class EnergyHistoryChartSkeleton : public QFrame {
    Q_OBJECT
public:
    explicit EnergyHistoryChartSkeleton(HistoryChartMode mode, int legendChips = 3, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    HistoryChartMode mode() const { return m_mode; }
    /// The fractions of the plot height of the placeholder bars.
    static QList<double> barHeights(HistoryChartMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    HistoryChartMode m_mode;
    int m_legendChips;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

} // namespace ondrel
