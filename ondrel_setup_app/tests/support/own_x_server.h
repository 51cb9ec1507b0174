#pragma once
// An X server of a test program's own (Xvfb, on the first free display), where the
// program's windows open through the platform plugin of a desktop (xcb), with OpenGL
// unless told otherwise: the offscreen platform has none, so the web engine's views draw
// there as they never do on a user's desktop, and nothing makes a window's native window
// anew. With a window manager (openbox), windows get a frame, are placed, maximised and
// activated the way a desktop does it.
//
//   int main(int argc, char *argv[])
//   {
//       OwnXServer server;
//       if (!server.start({.windowManager = true}))
//           return 1;                 // said why on stderr
//       QApplication app(argc, argv); // on the new display
//       ...
//   }
#include <QByteArray>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ondrel::testing {

struct OwnXServerOptions {
    /// The screen's size in pixels, "WIDTHxHEIGHT".
    const char *screen = "1600x1200";
    /// Whether a window manager (openbox) runs on the display.
    bool windowManager = false;
    /// Whether the display offers OpenGL. Without, the server has no GLX and the program's
    /// windows are told to use no EGL either (QT_XCB_GL_INTEGRATION=none), as on the many
    /// virtual machines and remote desktops without OpenGL.
    bool openGL = true;
};

class OwnXServer {
public:
    OwnXServer() = default;
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;

    /// Starts the server (and the window manager), and points DISPLAY and QT_QPA_PLATFORM
    /// at it. False, with the reason on stderr, when either does not come up.
    bool start(OwnXServerOptions options = {})
    {
        // Servers that start at the same moment may fail to build their keymap ("Failed to
        // activate virtual core keyboard"); such a server ends at once and another is started.
        std::string number;
        for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
            if (!startServer(options, number))
                return false;
        }
        if (number.empty())
            return fail("Xvfb could not be started (package xvfb)");
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!options.openGL)
            setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        if (options.windowManager && !startWindowManager())
            return fail("openbox could not be started (package openbox)");
        return true;
    }

    ~OwnXServer()
    {
        for (pid_t pid : {m_windowManager, m_server}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    /// Starts one server; `number` is its display, empty when it ended before taking
    /// connections. False when no process could be started at all.
    bool startServer(const OwnXServerOptions &options, std::string &number)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return fail("no pipe for Xvfb");
        m_server = fork();
        if (m_server == 0) {
            // The server ends with this program, also when the program is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            quiet();
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::string(options.screen) + "x24";
            if (options.openGL)
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                       "-noreset", static_cast<char *>(nullptr));
            else
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                       "-noreset", "-extension", "GLX", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_server < 0) {
            close(fds[0]);
            return fail("Xvfb could not be started");
        }
        // The server writes its display number once it takes connections.
        number.clear();
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
            m_server = -1;
        }
        return true;
    }

    static bool fail(const char *why)
    {
        std::fprintf(stderr, "%s\n", why);
        return false;
    }

    /// Nothing of the test's output stays open in a helper process (CTest reads it to its end).
    static void quiet()
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }

    /// Starts openbox with its own settings folder and waits until it manages the screen:
    /// it then owns the selection WM_S0, which `xprop -root` lists as the supporting
    /// window of the window manager.
    bool startWindowManager()
    {
        char folder[] = "/tmp/ondrel-openbox-XXXXXX";
        if (!mkdtemp(folder))
            return false;
        m_windowManager = fork();
        if (m_windowManager == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            quiet();
            // Its settings and caches in a folder of this run's, not the user's.
            setenv("HOME", folder, 1);
            setenv("XDG_CONFIG_HOME", folder, 1);
            setenv("XDG_CACHE_HOME", folder, 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (m_windowManager < 0)
            return false;
        for (int i = 0; i < 600; ++i) {
            if (waitpid(m_windowManager, nullptr, WNOHANG) == m_windowManager) {
                m_windowManager = -1;
                return false;
            }
            if (windowManagerRuns())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static bool windowManagerRuns()
    {
        FILE *out = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
        if (!out)
            return false;
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        return read && std::string(line).find("window id") != std::string::npos;
    }

    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};

} // namespace ondrel::testing
