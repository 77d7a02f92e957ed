// The window tests' hand on the X server: real pointer input through XTest (WebDriver's input
// stays inside the web view, while moving a window or showing a tooltip is the toolkit's work),
// the toolkit's own small windows, and a photograph of the whole screen.
//
// Usage: lumbra_window_pointer <command>...   (DISPLAY names the server)
//   move X Y        puts the pointer at X, Y on the screen
//   press B         presses button B (1 left, 3 right) where the pointer is
//   release B       lets it go
//   popups          prints one line "X Y W H" per mapped override-redirect window (tooltips,
//                   menus of the toolkit), in stacking order
//   shot FILE       writes the screen as an RGB PNG
// Commands run in order; each is flushed to the server before the next.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put_u32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put_u32(png, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

bool shot(Display* display, const char* file) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const int width = attributes.width;
    const int height = attributes.height;
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::string rows;
    rows.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
    for (int y = 0; y < height; ++y) {
        rows += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rows += static_cast<char>((pixel & image->red_mask) >> 16);
            rows += static_cast<char>((pixel & image->green_mask) >> 8);
            rows += static_cast<char>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    uLongf packed_size = compressBound(rows.size());
    std::vector<Bytef> packed(packed_size);
    if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                  rows.size(), 6) != Z_OK)
        return false;
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", std::string(reinterpret_cast<char*>(packed.data()), packed_size));
    chunk(png, "IEND", "");
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    return std::fclose(out) == 0 && written;
}

void popups(Display* display) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || !a.override_redirect) continue;
        std::printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
    }
    if (children != nullptr) XFree(children);
}

int usage() {
    std::fputs(
        "usage: lumbra_window_pointer (move X Y | press B | release B | popups | shot FILE)...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("lumbra_window_pointer: cannot open the display\n", stderr);
        return 1;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fputs("lumbra_window_pointer: the server has no XTest\n", stderr);
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        const std::string_view command = argv[i];
        const bool has_one = i + 1 < argc;
        if (command == "move" && i + 2 < argc) {
            XTestFakeMotionEvent(display, -1, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]),
                                 CurrentTime);
            i += 2;
        } else if ((command == "press" || command == "release") && has_one) {
            XTestFakeButtonEvent(display, static_cast<unsigned>(std::atoi(argv[i + 1])),
                                 command == "press", CurrentTime);
            i += 1;
        } else if (command == "popups") {
            popups(display);
        } else if (command == "shot" && has_one) {
            if (!shot(display, argv[i + 1])) status = 1;
            i += 1;
        } else {
            status = usage();
        }
        XSync(display, False);
    }
    std::fflush(stdout);
    XCloseDisplay(display);
    return status;
}
