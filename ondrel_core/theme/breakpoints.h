#pragma once
// Layout breakpoints, read from the width of the window in logical pixels.
//
//   if (ResponsiveExt::mobile(this)) ...      // window narrower than 700
//   if (ResponsiveExt::wide(this)) ...        // window 1000 or wider
#include <QWidget>

namespace ondrel {

namespace breakpoints {
inline constexpr int kDesktopMinWidth = 700;
inline constexpr int kWideMinWidth = 1000;
constexpr bool isMobile(int width) { return width < kDesktopMinWidth; }
constexpr bool isDesktop(int width) { return !isMobile(width); }
constexpr bool isWide(int width) { return width >= kWideMinWidth; }
} // namespace breakpoints

/// The breakpoints of the window that holds a widget.
struct ResponsiveExt {
    static int windowWidth(const QWidget *widget)
    {
        return widget ? widget->window()->width() : 0;
    }
    static bool mobile(const QWidget *widget) { return breakpoints::isMobile(windowWidth(widget)); }
    static bool desktop(const QWidget *widget) { return breakpoints::isDesktop(windowWidth(widget)); }
    static bool wide(const QWidget *widget) { return breakpoints::isWide(windowWidth(widget)); }
};

} // namespace ondrel
