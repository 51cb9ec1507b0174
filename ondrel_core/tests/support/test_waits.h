// Included first into every test program (cmake/Ondrel.cmake). A QTRY_* wait ends as soon as
// its condition holds, so its deadline costs nothing on a fast machine; it is raised to at
// least kWaitFloorMs so that no test fails on a slow one (a sanitizer build beside a full
// machine). Speed goals belong in benchmarks.
#pragma once

#include <QCoreApplication>
#include <QtTest/qtestcase.h>

namespace ondrel::testing {
inline constexpr int kWaitFloorMs = 60000;

/// Lets the waits that the last windows left behind end before the program does: they are
/// resumed from the event loop (a prompt that closed with its window, for instance).
inline void endLeftoverWaits()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
}

#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                     \
    const int qt_test_step = 50;                                                                     \
    const int qt_test_timeoutValue = qMax(int(timeout), ondrel::testing::kWaitFloorMs);              \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }
