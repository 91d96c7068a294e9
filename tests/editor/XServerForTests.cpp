// Kept apart from the JUCE headers: Xlib's macros (KeyPress, None, Bool...) clash with JUCE's names.
#include "XServerForTests.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <initializer_list>

namespace
{
    /** libX11 loaded at run time, as JUCE loads it, so the tests need no link flags of their own. */
    struct XLib
    {
        XLib()
        {
            handle = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                return;

            openDisplay = (decltype (openDisplay)) dlsym (handle, "XOpenDisplay");
            internAtom = (decltype (internAtom)) dlsym (handle, "XInternAtom");
            keysymToKeycode = (decltype (keysymToKeycode)) dlsym (handle, "XKeysymToKeycode");
            sendEvent = (decltype (sendEvent)) dlsym (handle, "XSendEvent");
            sync = (decltype (sync)) dlsym (handle, "XSync");

            if (openDisplay == nullptr || internAtom == nullptr || keysymToKeycode == nullptr || sendEvent == nullptr
                || sync == nullptr)
                return;

            display = openDisplay (nullptr);

            if (display == nullptr)
                return;

            // A bare Xvfb has no window manager, so nobody has made the window-manager atoms yet, and JUCE only
            // looks them up (it would then set a property named by atom 0, which kills the process). Making
            // them here, before JUCE opens its own connection, gives every test window a normal start.
            // This connection stays open for the whole run, so the server keeps the atoms.
            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                "_NET_WM_STATE_HIDDEN" })
                internAtom (display, name, False);

            sync (display, False);
        }

        void* handle = nullptr;
        Display* display = nullptr;

        Display* (*openDisplay) (const char*) = nullptr;
        Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
        KeyCode (*keysymToKeycode) (Display*, KeySym) = nullptr;
        Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
        int (*sync) (Display*, Bool) = nullptr;
    };

    // Made before main(), and so before JUCE's first window.
    XLib& xlib()
    {
        static XLib instance;
        return instance;
    }

    [[maybe_unused]] const bool atomsReadyBeforeMain = (xlib(), true);
}

namespace x_server
{
    bool isAvailable() { return xlib().display != nullptr; }

    bool sendKey (void* nativeWindow, unsigned long keysym, bool isDown, unsigned int modifierState)
    {
        auto& x = xlib();

        if (x.display == nullptr || nativeWindow == nullptr)
            return false;

        XEvent event {};
        auto& key = event.xkey;
        key.type = isDown ? KeyPress : KeyRelease;
        key.send_event = True;
        key.display = x.display;
        key.window = (Window) nativeWindow;
        key.root = DefaultRootWindow (x.display);
        key.subwindow = 0;
        key.time = CurrentTime;
        key.x = key.y = key.x_root = key.y_root = 1;
        key.state = modifierState;
        key.keycode = x.keysymToKeycode (x.display, (KeySym) keysym);
        key.same_screen = True;

        if (key.keycode == 0)
            return false;

        const auto sent = x.sendEvent (x.display, key.window, False, isDown ? KeyPressMask : KeyReleaseMask, &event);
        x.sync (x.display, False);
        return sent != 0;
    }
}
