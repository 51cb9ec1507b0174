#pragma once
// The animated energy-flow picture: a hub with seven nodes around it (heater, house,
// car, heat pump, battery, photovoltaics, grid), each joined to the hub by an arm.
// Markers move along an arm outwards for a positive power and inwards for a negative
// one, faster the larger the power; a zero power shows still ticks; a node without a
// value is dimmed and its arm dashed. The picture knows nothing of devices.
//
//   auto *flow = new EnergySnowflake(parent);
//   flow->setValues({.grid = -200.0, .pv = -3000.0, .heater = 1000.0});
//
// The frame clock runs only while the picture is visible in a window that is not
// minimised; each frame repaints the arms over a cached image of the hub and nodes.
#include <QElapsedTimer>
#include <QPointer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

namespace ondrel {

/// Seconds in which a marker moves one marker spacing at `watts`: 8 / (log10(|p|)² + 1);
/// 0 (a still arm) for 0, NaN and infinite powers.
double arrowStepDuration(double watts);

struct EnergySnowflakeValues {
    std::optional<double> grid;
    std::optional<double> pv;
    std::optional<double> battery;
    std::optional<double> heater;
    std::optional<double> house;
    std::optional<double> ev;
    std::optional<double> heatPump;
    friend bool operator==(const EnergySnowflakeValues &, const EnergySnowflakeValues &) = default;
};

/// One marker of a live arm: its distance from the arm's hub end and its opacity.
struct FlowMarker {
    double distance = 0;
    double opacity = 0;
    friend bool operator==(const FlowMarker &, const FlowMarker &) = default;
};

/// The visible markers of a live arm of length `length` at time `t` (seconds) for
/// `watts`: spaced length / 8 apart, shifted by the phase of the time, measured from
/// the far end for a negative power, faded out within 10 logical pixels of either end
/// (markers of opacity 0 are left out).
std::vector<FlowMarker> flowMarkers(double length, double watts, double t);

class EnergySnowflake : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSide = 340;
    /// Time between two frames of the clock.
    static constexpr int kFrameIntervalMs = 50;

    explicit EnergySnowflake(QWidget *parent = nullptr);

    void setValues(const EnergySnowflakeValues &values);
    const EnergySnowflakeValues &values() const { return m_values; }

    /// The frame clock runs.
    bool isTicking() const { return m_ticker.isActive(); }
    /// Seconds since the clock first started.
    double elapsedSeconds() const;
    /// Frames painted so far.
    int framesPainted() const { return m_frames; }
    /// Stops the clock at `seconds` for good (pictures for the look review).
    void freezeAt(double seconds);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {kMaxSide, kMaxSide}; }
    QSize minimumSizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncClock();
    void renderStatic(const QRectF &square, qreal dpr);

    EnergySnowflakeValues m_values;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_clockOffsetMs = 0;
    std::optional<double> m_frozenAt;
    QPointer<QWidget> m_window;
    QPixmap m_static;
    QString m_staticKey;
    int m_frames = 0;
};

} // namespace ondrel
