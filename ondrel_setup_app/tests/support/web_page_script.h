#pragma once
// Runs a script in a web page from a test and waits for its answer while the event loop
// runs (so the page can answer at all).
//
//   QCOMPARE(runInPage(view->page(), "document.title").toString(), QStringLiteral("links"));
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <memory>

namespace ondrel::testing {

/// What `js` gives in `page`; invalid when the page has not answered within 10 s.
inline QVariant runInPage(QWebEnginePage *page, const QString &js)
{
    // The answer may come after this has given up waiting: it lands in a state of its own.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(js, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!answer->done && t.elapsed() < 10000)
        QTest::qWait(10);
    return answer->value;
}

} // namespace ondrel::testing
