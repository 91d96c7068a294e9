#pragma once

// The X server the editor tests run on (Xvfb), reached directly: key events sent to a window as if typed.
namespace x_server
{
    /** True when there is an X display to talk to. */
    bool isAvailable();

    /** Sends one key going down or up to a window (a JUCE peer's native handle), with the given X modifier
        state (0 for none, 1 for Shift). The keysym of a plain ASCII character is its character code.
    */
    bool sendKey (void* nativeWindow, unsigned long keysym, bool isDown, unsigned int modifierState = 0);

    constexpr unsigned long shiftKeysym = 0xffe1; // Shift_L
    constexpr unsigned int shiftState = 1;
}
