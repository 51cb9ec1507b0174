#pragma once
// The hidden log screen (reached by a long press on the side menu's version line): the
// log lines of this run as they arrive, newest first, with a filter; "Clear view" and
// "Share logs" in the app bar; the two debug switches. Its texts are fixed English.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QPointer>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace ondrel {

class ButtonSpinner;
class LogLineModel;
class Router;
class Switch;

class DebugLogScreen : public PageScaffold {
    Q_OBJECT
public:
    /// `router`: for the back button; none in tests.
    explicit DebugLogScreen(ProviderContainer &container, Router *router = nullptr, QWidget *parent = nullptr);

    LogLineModel *model() const { return m_model; }
    QListView *listView() const { return m_list; }
    QLineEdit *filterField() const { return m_filter; }
    QString counterText() const;
    /// The centred notice shown instead of the list; empty while lines are visible.
    QString emptyText() const;
    QToolButton *clearViewButton() const { return m_clearView; }
    QToolButton *shareButton() const { return m_share; }
    Switch *dummiesSwitch() const { return m_dummies; }
    Switch *hiddenProductsSwitch() const { return m_hidden; }

    void clearView();
    /// Archives the log files and hands the archive to the platform's share facility.
    /// The share button is disabled meanwhile; a call while one runs does nothing.
    QCoro::Task<> shareLogs();
    bool isSharing() const { return m_sharing; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    void copySelection();

    ProviderContainer &m_container;
    LogLineModel *m_model;
    QListView *m_list;
    QLineEdit *m_filter;
    QAction *m_clearFilter;
    QLabel *m_counter;
    QLabel *m_empty;
    QStackedWidget *m_stack;
    QToolButton *m_clearView;
    QToolButton *m_share;
    QPointer<ButtonSpinner> m_shareBusy; ///< in the share icon's place while the archive is made
    Switch *m_dummies;
    Switch *m_hidden;
    Watch<bool> m_dummiesWatch;
    Watch<bool> m_hiddenWatch;
    bool m_sharing = false;
};

} // namespace ondrel
