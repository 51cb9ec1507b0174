#pragma once
// Internals of the HTTP client layer; not for use outside ondrel_core/http.
#include <QObject>

namespace ondrel::detail {

class CancelState : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace ondrel::detail
