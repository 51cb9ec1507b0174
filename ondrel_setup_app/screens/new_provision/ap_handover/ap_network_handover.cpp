/*
 * Draws the handover page: a title, one row per task with a status mark, and a footer with the
 * text and buttons that suit the current stage. The page keeps no progress of its own. The
 * constructor builds the fixed widgets, watches apHandoverProvider and draws once, then a zero
 * timer calls start() on the notifier. Each change reported by the watch runs redraw(), which sets
 * title and rows from the stage and replaces the footer when the stage has changed. Button clicks
 * go back to the notifier, and what they change returns through the same watch.
 */
#include "ondrel_setup_app/screens/new_provision/ap_handover/ap_network_handover.h"

#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/components/text_controller.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace ondrel {

namespace {

constexpr int kMarkSize = 22;

/// The status mark of a task row: an empty circle, a spinner, a check or an error mark.
class StatusMark : public QWidget {
public:
    // The status is fixed for the life of the mark; a row shows another status by replacing the
    // whole widget. For active, a child Spinner fills the square and paintEvent draws nothing
    // beneath it.
    StatusMark(TaskStatus status, QWidget *parent) : QWidget(parent), m_status(status)
    {
        setFixedSize(kMarkSize, kMarkSize);
        if (status == TaskStatus::active) {
            auto *spinner = new Spinner(kMarkSize, this, 2.5);
            spinner->setGeometry(0, 0, kMarkSize, kMarkSize);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Read on each paint, so the colours follow the theme in force at the next repaint.
        const ColorScheme &cs = currentTheme().colorScheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        switch (m_status) {
        case TaskStatus::pending:
            p.setPen(QPen(cs.outline, 2));
            p.setBrush(Qt::NoBrush);
            // The 2 px pen is centred on the outline. The 18 px circle starting at 2 therefore
            // covers 1 to 21 and stays inside the 22 px mark without being clipped.
            p.drawEllipse(QRectF(2, 2, kMarkSize - 4, kMarkSize - 4));
            break;
        case TaskStatus::done:
            p.drawPixmap(0, 0, materialPixmap(QStringLiteral("check_circle"), cs.primary, kMarkSize, devicePixelRatioF()));
            break;
        case TaskStatus::error:
            p.drawPixmap(0, 0, materialPixmap(QStringLiteral("error"), cs.error, kMarkSize, devicePixelRatioF()));
            break;
        case TaskStatus::active:
            break;
        }
    }

private:
    TaskStatus m_status;
};

// Fixed, untranslated name for the row's "status" property; statusText gives the translated
// wording. With no default case, a compiler that checks enum switches can point here when a status
// is added.
QString statusName(TaskStatus status)
{
    switch (status) {
    case TaskStatus::pending:
        return QStringLiteral("pending");
    case TaskStatus::active:
        return QStringLiteral("active");
    case TaskStatus::done:
        return QStringLiteral("done");
    case TaskStatus::error:
        return QStringLiteral("error");
    }
    return {};
}

/// The status as the user reads it (accessibility), in the app's language.
QString statusText(TaskStatus status)
{
    const auto &t = texts().networkSwitch;
    switch (status) {
    case TaskStatus::pending:
        return t.taskPending();
    case TaskStatus::active:
        return t.taskActive();
    case TaskStatus::done:
        return t.taskDone();
    case TaskStatus::error:
        return t.taskError();
    }
    return {};
}

QLabel *caption(const QString &text, QWidget *parent, const QString &name)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    // Plain text keeps Qt from guessing the format and reading characters such as "<" in a
    // translation as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    setTextRole(l, TextRole::Body);
    setMuted(l);
    return l;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QString &name, ButtonVariant variant)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    setButtonVariant(b, variant);
    b->setMinimumHeight(44);
    return b;
}

// The four stages in which the sequence is still running share the general title; the other four
// each have their own.
QString titleFor(HandoverStage stage)
{
    const auto &t = texts().networkSwitch;
    switch (stage) {
    case HandoverStage::success:
        return t.successTitle();
    case HandoverStage::ethernetManual:
        return t.ethernetTitle();
    case HandoverStage::notFound:
        return t.notFoundTitle();
    case HandoverStage::failed:
        return t.failedTitle();
    case HandoverStage::pushing:
    case HandoverStage::rebooting:
    case HandoverStage::rejoining:
    case HandoverStage::scanning:
        break;
    }
    return t.title();
}

// none gives an empty string. redraw() passes that on as well, so the field is told when an error
// no longer applies.
QString ipErrorText(HandoverIpError error)
{
    switch (error) {
    case HandoverIpError::required:
        return texts().networkSwitch.ipRequired();
    case HandoverIpError::unreachable:
        return texts().networkSwitch.ipUnreachable();
    case HandoverIpError::none:
        break;
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------- HandoverTaskRow

HandoverTaskRow::HandoverTaskRow(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HandoverTaskRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    setTextRole(m_text, TextRole::Body);
    row->addWidget(m_text, 1);
    setAccessibleName(text);
    m_status = TaskStatus::done; // differs from the first status set below
    setStatus(TaskStatus::pending);
}

// Swaps the mark for a new one and brings text colour, property and accessibility description in
// line with it. Relies on the constructor having installed the QHBoxLayout that the cast below
// expects.
void HandoverTaskRow::setStatus(TaskStatus status)
{
    // redraw() calls this for each row on every state change. Without this return a row that stays
    // active would get a new spinner each time, and its animation would start over. The test for
    // m_mark lets the first call through whatever the status.
    if (status == m_status && m_mark)
        return;
    m_status = status;
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (m_mark) {
        row->removeWidget(m_mark);
        delete m_mark;
    }
    m_mark = new StatusMark(status, this);
    m_mark->setObjectName(QStringLiteral("statusMark"));
    m_mark->setAccessibleName(statusText(status));
    // Index 0 puts the mark before the text again, and the top alignment keeps it beside the first
    // line when the text wraps.
    row->insertWidget(0, m_mark, 0, Qt::AlignTop);
    setMuted(m_text, status == TaskStatus::pending);
    setProperty("status", statusName(status));
    setAccessibleDescription(statusText(status));
}

// ---------------------------------------------------------------- ApNetworkHandover

ApNetworkHandover::ApNetworkHandover(ProviderContainer &container, std::function<void()> closeWizard,
                                     QWidget *parent)
    : QWidget(parent), m_container(container), m_closeWizard(std::move(closeWizard))
{
    setObjectName(QStringLiteral("ApNetworkHandover"));
    // Owned by the page and not by the footer, so the controller and its text outlive the address
    // field, which is destroyed with its footer.
    m_ipText = new TextController({}, this);
    const auto &t = texts().networkSwitch;

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *content = new QWidget(holder);
    content->setMaximumWidth(440);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    centre->addStretch(1);
    // The stretches 1:100:1 give a narrow page almost wholly to the content, while a wide one
    // stops at the 440 px maximum and centres it. For example, 1000 px less the two margins of 24
    // leaves 952, so about 256 px remain free on each side.
    centre->addWidget(content, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(holder);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("handoverTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    setTextRole(m_title, TextRole::Title);
    m_column->addWidget(m_title);
    m_column->addSpacing(20);
    // The order matters: the index of a text is the task number that redraw() passes to
    // handoverTaskStatus.
    const std::array<QString, kHandoverTaskCount> tasks{t.taskSend(), t.taskJoin(), t.taskReconnect(), t.taskFind()};
    for (int i = 0; i < kHandoverTaskCount; ++i) {
        m_rows[size_t(i)] = new HandoverTaskRow(tasks[size_t(i)], content);
        m_rows[size_t(i)]->setObjectName(QStringLiteral("task%1").arg(i));
        m_column->addWidget(m_rows[size_t(i)]);
    }
    m_column->addSpacing(8);
    // This stretch must stay the last item of the column, since redraw() inserts the footer just
    // before the last item.
    m_column->addStretch(1);

    // Comes after the title and rows are built because redraw() uses them, and before the timer
    // because notifier() reads m_watch.
    m_watch = container.watch(apHandoverProvider, [this] { redraw(); });
    redraw();
    // The sequence starts once the page has been drawn.
    QPointer<ApNetworkHandover> self(this);
    // With the page as context object, Qt drops the call if the page is destroyed before the event
    // loop gets to it.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (ApHandoverNotifier *n = self->notifier())
            (void)n->start();
    });
}

ApNetworkHandover::~ApNetworkHandover() = default;

// The cast holds because m_watch watches apHandoverProvider; watching another provider means
// changing the type here too. A null pointer passes through, so callers test the result.
ApHandoverNotifier *ApNetworkHandover::notifier() const
{
    return static_cast<ApHandoverNotifier *>(m_watch.notifierBase());
}

void ApNetworkHandover::redraw()
{
    const ApHandoverState s = state();
    m_title->setText(titleFor(s.stage));
    for (int i = 0; i < kHandoverTaskCount; ++i)
        m_rows[size_t(i)]->setStatus(handoverTaskStatus(s.stage, i));
    // The footer is rebuilt on a stage change only. A state change within notFound, such as a new
    // address error, keeps the field with its focus and cursor.
    if (m_footerStage != s.stage) {
        // The old footer may hold the button whose click led here: it goes later.
        if (QWidget *old = std::exchange(m_footer, nullptr)) {
            old->hide();
            // Detaching also takes the old footer out of the column's layout at once, so the item
            // count used below no longer includes it.
            old->setParent(nullptr);
            old->deleteLater();
        }
        // The old field lives on until the deferred delete; clearing the pointer keeps the error
        // text below from going to it.
        m_ipField = nullptr;
        m_footer = buildFooter(s.stage);
        // Inserts before the closing stretch. With four rows the column holds title, spacing,
        // rows, spacing and stretch, 8 items in all, so the footer goes in at index 7.
        m_column->insertWidget(m_column->count() - 1, m_footer);
        m_footerStage = s.stage;
    }
    // Outside the stage check, because the error can change while the stage stays the same.
    if (m_ipField)
        m_ipField->setErrorText(ipErrorText(s.ipError));
}

// Returns a widget for every stage, an empty one while the sequence is running, so redraw() can
// insert the result without a check. For notFound it also sets m_ipField, which redraw() must have
// cleared beforehand.
QWidget *ApNetworkHandover::buildFooter(HandoverStage stage)
{
    const auto &t = texts().networkSwitch;
    auto *footer = new QWidget(m_title->parentWidget());
    // The object name is what follows the first 14 characters of toString's text, the length of
    // "HandoverStage.", plus "Footer". Changing that text changes the name.
    footer->setObjectName(toString(stage).mid(14) + QStringLiteral("Footer"));
    auto *col = new QVBoxLayout(footer);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Wraps an action on the notifier as a click handler. The notifier is looked up at the click,
    // not when the footer is built, and the click does nothing if there is none.
    const auto run = [this](auto action) {
        return [this, action] {
            if (ApHandoverNotifier *n = notifier())
                action(n);
        };
    };
    switch (stage) {
    case HandoverStage::pushing:
    case HandoverStage::rebooting:
    case HandoverStage::rejoining:
    case HandoverStage::scanning:
        break;
    case HandoverStage::ethernetManual: {
        col->addWidget(caption(t.ethernetBody(), footer, QStringLiteral("footerCaption")));
        col->addSpacing(16);
        QPushButton *cont = makeButton(footer, t.continueLabel(), QStringLiteral("continueButton"),
                                       ButtonVariant::Filled);
        cont->setMinimumWidth(160);
        connect(cont, &QPushButton::clicked, this, run([](ApHandoverNotifier *n) { (void)n->resumeScan(); }));
        col->addWidget(cont, 0, Qt::AlignHCenter);
        break;
    }
    case HandoverStage::success:
        col->addWidget(caption(t.successBody(), footer, QStringLiteral("footerCaption")));
        break;
    case HandoverStage::notFound: {
        col->addWidget(caption(t.notFoundBody(), footer, QStringLiteral("footerCaption")));
        col->addSpacing(16);
        m_ipField = new IpAddressField({.controller = m_ipText, .label = t.ipLabel()}, footer);
        m_ipField->setObjectName(QStringLiteral("manualIpField"));
        m_ipField->setAccessibleName(t.ipLabel());
        col->addWidget(m_ipField);
        col->addSpacing(12);
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        QPushButton *retryScan = makeButton(footer, t.retryScan(), QStringLiteral("retryScanButton"),
                                            ButtonVariant::Outlined);
        QPushButton *connectIp = makeButton(footer, t.connect(), QStringLiteral("connectButton"),
                                            ButtonVariant::Filled);
        row->addWidget(retryScan, 1);
        row->addWidget(connectIp, 1);
        col->addLayout(row);
        connect(retryScan, &QPushButton::clicked, this, run([](ApHandoverNotifier *n) { (void)n->resumeScan(); }));
        connect(connectIp, &QPushButton::clicked, this, [this] {
            if (ApHandoverNotifier *n = notifier())
                (void)n->connectManualIp(m_ipField ? m_ipField->address() : m_ipText->text());
        });
        col->addSpacing(8);
        QPushButton *home = makeButton(footer, t.backToHome(), QStringLiteral("backToHomeButton"), ButtonVariant::Text);
        connect(home, &QPushButton::clicked, this, [this] { backToHome(); });
        col->addWidget(home, 0, Qt::AlignHCenter);
        break;
    }
    case HandoverStage::failed: {
        col->addWidget(caption(t.failedBody(), footer, QStringLiteral("footerCaption")));
        col->addSpacing(16);
        QPushButton *retry = makeButton(footer, t.retry(), QStringLiteral("retryButton"), ButtonVariant::Filled);
        retry->setMinimumWidth(160);
        connect(retry, &QPushButton::clicked, this, run([](ApHandoverNotifier *n) { (void)n->retry(); }));
        col->addWidget(retry, 0, Qt::AlignHCenter);
        col->addSpacing(8);
        QPushButton *home = makeButton(footer, t.backToHome(), QStringLiteral("backToHomeButton"), ButtonVariant::Text);
        connect(home, &QPushButton::clicked, this, [this] { backToHome(); });
        col->addWidget(home, 0, Qt::AlignHCenter);
        break;
    }
    }
    return footer;
}

void ApNetworkHandover::backToHome()
{
    if (ApHandoverNotifier *n = notifier())
        n->backToHome();
    // Closing the wizard drops this page: done after the click has been handled.
    QTimer::singleShot(0, this, [close = m_closeWizard] {
        // The callback was copied into the lambda, so the call does not depend on the page's
        // member if closing destroys the page. An exception is logged here because Qt does not
        // support letting one escape into its event loop.
        try {
            if (close)
                close();
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Leaving the wizard failed: %1").arg(QString::fromUtf8(e.what())));
        }
    });
}

} // namespace ondrel
