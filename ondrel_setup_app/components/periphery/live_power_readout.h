#pragma once
// One row with the live power of a periphery device: a bolt and "1235 W" in the
// primary colour, an error icon and "Couldn't read live power" in the error colour, or a
// shimmering "0000 W" while the first read (or a retest) runs. A value too long to stand
// whole beside the caption goes on a line of its own under it.
//
//   auto *row = new LivePowerReadout(container, "192.168.1.40", product, parent);
//
// It watches livePowerProvider({address, product}) while it lives.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"

#include <QWidget>

class QGridLayout;
class QLabel;

namespace ondrel {

class Skeletonizer;

class LivePowerReadout : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Value, Error };

    LivePowerReadout(ProviderContainer &container, QString address, Product product, QWidget *parent = nullptr);

    /// "1235 W" for 1234.5, "0 W" for -0.4 (halves away from zero); none when the value
    /// is not a finite number.
    static std::optional<QString> valueText(double watts);

    Shown shown() const { return m_shown; }
    QString valueLabelText() const;
    QLabel *valueLabel() const { return m_value; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void arrange();

    Watch<AsyncValue<double>> m_watch;
    QGridLayout *m_grid = nullptr;
    bool m_valueUnder = false;
    QLabel *m_icon = nullptr;
    QLabel *m_label = nullptr;
    ElidedLabel *m_value = nullptr;
    Skeletonizer *m_skeleton = nullptr;
    QString m_fullText;
    Shown m_shown = Shown::Loading;
};

} // namespace ondrel
