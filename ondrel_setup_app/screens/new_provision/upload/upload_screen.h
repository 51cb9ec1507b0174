#pragma once
// The wizard page of the upload step. It sends the run's configuration to the device as
// soon as it is made, and shows the progress, the success or the failure with Retry.
//
//   pages.set(ProvisionStep::upload, [](WizardPageContext &c) { return new UploadScreen(c.container); });
//
// A device that refuses the write for want of a key is asked for its key once per visit
// of the page (Retry keeps that); a cancelled prompt, or a refusal after the prompt, is
// reported as a failed run. The host page enables Next/Finish once the run says the
// upload completed. Leaving the page does not stop a running upload; its outcome then
// changes nothing. After a success for a Modbus slave product, the success view adds the
// partner inverter's set-up instructions from the vendor's manual (TcpWriteDocs).
#include "ondrel_core/state/provider.h"
#include "ondrel_dita/map/dita_map.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ondrel {

class ErrorOutlineIcon;
class SuccessCheckAnimation;
class UploadCloudAnimation;

/// The communication mode whose topics tell how the partner writes to the device.
inline const QString kTcpWriteMode = QStringLiteral("modbus-tcp-write");

/// The manual entry with the partner's set-up instructions for a run, or none when the
/// run's periphery is not a catalogue Modbus slave product of a vendor with a manual.
std::optional<ManualMapKey> tcpWriteManualKey(const NewProvisionState &state, const QString &language);

/// The topics of `map` that apply to a partner writing over Modbus TCP (own modes empty
/// or naming the write mode), in map order; empty when the manual does not declare it.
QList<DitaMapTopic> tcpWriteTopics(const DitaMap &map);

/// The partner inverter's set-up instructions after a successful upload: a divider, a
/// centred heading and the matching topics of the vendor's manual. Shows nothing while
/// the manual loads, when it failed, or when it has nothing for the write mode.
class TcpWriteDocs : public QWidget {
    Q_OBJECT
public:
    explicit TcpWriteDocs(ProviderContainer &container, QWidget *parent = nullptr);
    ~TcpWriteDocs() override;
    /// Topics shown now (0 while nothing is shown).
    int topicCount() const { return m_topicCount; }

private:
    void redraw();
    void clear();

    ProviderContainer &m_container;
    Watch<NewProvisionState> m_runWatch;
    std::optional<ManualMapKey> m_key;
    Watch<AsyncValue<DitaMap>> m_mapWatch;
    std::optional<DitaMap> m_drawnMap;
    QVBoxLayout *m_column = nullptr;
    int m_topicCount = 0;
};

class UploadScreen : public QWidget {
    Q_OBJECT
public:
    enum class Status { uploading, success, error };

    explicit UploadScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~UploadScreen() override;

    Status status() const { return m_status; }
    /// The text under the failure heading; none before a failure.
    std::optional<QString> errorText() const { return m_errorText; }
    /// Set once the key prompt was shown on this visit; never cleared.
    bool keyPrompted() const { return m_keyPrompted; }
    QPushButton *retryButton() const { return m_retry; }
    /// The partner instructions, made with the first success (null before).
    TcpWriteDocs *partnerDocs() const { return m_docs; }

private:
    void setStatus(Status status, std::optional<QString> errorText);
    NewProvisionNotifier *run() const;
    void haptic(bool heavy);
    QCoro::Task<> startUpload();
    QCoro::Task<> failWithKeyRequired(QString text);
    QWidget *buildUploadingView();
    QWidget *buildSuccessView();
    QWidget *buildErrorView();

    ProviderContainer &m_container;
    Status m_status = Status::uploading;
    std::optional<QString> m_errorText;
    bool m_keyPrompted = false;

    QStackedWidget *m_views = nullptr;
    QWidget *m_uploadingView = nullptr;
    QWidget *m_successView = nullptr;
    QWidget *m_errorView = nullptr;
    SuccessCheckAnimation *m_check = nullptr;
    QVBoxLayout *m_successColumn = nullptr;
    TcpWriteDocs *m_docs = nullptr;
    QLabel *m_errorLabel = nullptr;
    QScrollArea *m_errorScroll = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace ondrel
