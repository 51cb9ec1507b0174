// Reads what an X server's screen shows in one rectangle, as often as the server answers
// (at most every 5 ms), on a connection of its own: a process apart from the program whose
// window it watches, as any other client of the desktop would see it. Each reading is
// counted against two colours and printed as one line; commands come on standard input.
//
//   stdin:  colours #RRGGBB #RRGGBB      the background and the page's colour
//           area X Y WIDTH HEIGHT        read this rectangle of the screen from now on
//           rest                         read nothing until the next area
//   stdout: ready                        once connected
//           shot N MS AREA COVERED BG PAGE WHITE OTHER #RRGGBB
//               N: reading number; MS: since start; AREA: the area's number (1, 2, ...);
//               COVERED: 1 while a window that no window manager handles (override-redirect:
//               a menu, a picture standing in for a window) lies over the area, else 0;
//               then how many of the pixels read (every other one of every other line) are
//               in the background, in the page's colour, plain white, other (an example)
//
// The program ends when standard input closes.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
        if (d > 2 || d < -2)
            return false;
    }
    return true;
}

std::uint32_t colourOf(const char *text)
{
    if (*text == '#')
        ++text;
    return std::uint32_t(std::strtoul(text, nullptr, 16)) & 0xffffff;
}

/// Whether a shown window that no window manager handles lies over `area`.
bool covered(xcb_connection_t *c, xcb_window_t root, const Area &area)
{
    bool found = false;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            if (xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr)) {
                found = g->x < area.x + area.width && area.x < g->x + g->width && g->y < area.y + area.height &&
                        area.y < g->y + g->height;
                std::free(g);
            }
        }
        std::free(attributes);
    }
    std::free(tree);
    return found;
}

} // namespace

int main()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no connection to the X server\n");
        return 1;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen->root_depth != 24) {
        std::fprintf(stderr, "a screen of depth %d; 24 expected\n", screen->root_depth);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready\n");

    const auto start = std::chrono::steady_clock::now();
    std::uint32_t background = 0;
    std::uint32_t page = 0;
    Area area;
    bool reading = false;
    int areaNumber = 0;
    long shots = 0;
    std::string pending;
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, reading ? 5 : -1);
        if (ready < 0)
            return 1;
        if (ready > 0) {
            char buffer[512];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, std::size_t(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                char a[16] = {};
                char b[16] = {};
                Area next;
                if (std::sscanf(line.c_str(), "colours %15s %15s", a, b) == 2) {
                    background = colourOf(a);
                    page = colourOf(b);
                } else if (std::sscanf(line.c_str(), "area %d %d %d %d", &next.x, &next.y, &next.width,
                                       &next.height) == 4 &&
                           next.width > 0 && next.height > 0) {
                    area = next;
                    reading = true;
                    ++areaNumber;
                } else if (line == "rest") {
                    reading = false;
                }
            }
        }
        if (!reading)
            continue;
        // Asked before and after the picture: a window over the area at either time may
        // have been there when it was taken.
        bool over = covered(c, screen->root, area);
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(area.x), std::int16_t(area.y),
                          std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
            nullptr);
        if (xcb_connection_has_error(c))
            return 1;
        if (!image)
            continue; // partly off the screen: nothing to read
        const auto *pixels = reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(image));
        const int length = xcb_get_image_data_length(image) / 4;
        const int stride = area.height > 0 ? length / area.height : 0;
        long inBackground = 0;
        long inPage = 0;
        long white = 0;
        long other = 0;
        std::uint32_t example = 0;
        for (int y = 0; y < area.height; y += 2) {
            for (int x = 0; x < area.width && x < stride; x += 2) {
                const std::uint32_t p = pixels[y * stride + x] & 0xffffff;
                if (near(p, background))
                    ++inBackground;
                else if (near(p, page))
                    ++inPage;
                else if (near(p, 0xffffff))
                    ++white;
                else if (other++ == 0)
                    example = p;
            }
        }
        std::free(image);
        over = covered(c, screen->root, area) || over;
        const long ms =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                     .count());
        std::printf("shot %ld %ld %d %d %ld %ld %ld %ld #%06x\n", ++shots, ms, areaNumber, over ? 1 : 0, inBackground,
                    inPage, white, other, example);
    }
    xcb_disconnect(c);
    return 0;
}
