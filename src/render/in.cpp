// Input on SDL: key symbols to engine key numbers, the event pump, the mouse
// buttons and the mouse's part in the movement command.
#include "render/in.h"

#include "common/common.h"
#include "console/keys.h"
#include "host/host.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <SDL.h>

// With "-nomouse" this stays false, which turns off the button polling, IN_Move and the warp to
// the centre; motion events are still recorded in mouse_x and mouse_y.
bool mouse_avail;
float mouse_x, mouse_y;

static int mouse_oldbuttonstate;

// The SDL wheel arrives as presses of these buttons and never shows in the
// button state.
constexpr int SDL_WHEELUP_BUTTON = 4;
constexpr int SDL_WHEELDOWN_BUTTON = 5;

// The result always lies in 0 to K_COUNT - 1. The keypad's 7 shows both cases: with Num Lock on it
// is keypad[7], K_HOME; with it off it is the character '7'.
int IN_TranslateKey(int sym, bool numlock) {
    // Keypad digits with Num Lock on act as the keys printed under them.
    static constexpr int keypad[10] = {K_INS, K_END,        K_DOWNARROW, K_PGDN,    K_LEFTARROW,
                                       '5',   K_RIGHTARROW, K_HOME,      K_UPARROW, K_PGUP};
    int key;
    switch (sym) {
    case SDLK_DELETE: key = K_DEL; break;
    case SDLK_BACKSPACE: key = K_BACKSPACE; break;
    case SDLK_PAUSE:
    case SDLK_BREAK: key = K_PAUSE; break;
    case SDLK_UP: key = K_UPARROW; break;
    case SDLK_DOWN: key = K_DOWNARROW; break;
    case SDLK_RIGHT: key = K_RIGHTARROW; break;
    case SDLK_LEFT: key = K_LEFTARROW; break;
    case SDLK_INSERT: key = K_INS; break;
    case SDLK_HOME: key = K_HOME; break;
    case SDLK_END: key = K_END; break;
    case SDLK_PAGEUP: key = K_PGUP; break;
    case SDLK_PAGEDOWN: key = K_PGDN; break;
    case SDLK_RSHIFT:
    case SDLK_LSHIFT: key = K_SHIFT; break;
    case SDLK_RCTRL:
    case SDLK_LCTRL: key = K_CTRL; break;
    case SDLK_RALT:
    case SDLK_LALT: key = K_ALT; break;
    case SDLK_KP_PERIOD: key = numlock ? static_cast<int>(K_DEL) : '.'; break;
    case SDLK_KP_DIVIDE: key = '/'; break;
    case SDLK_KP_MULTIPLY: key = '*'; break;
    case SDLK_KP_MINUS: key = '-'; break;
    case SDLK_KP_PLUS: key = '+'; break;
    case SDLK_KP_ENTER: key = K_ENTER; break;
    case SDLK_KP_EQUALS: key = '='; break;
    default:
        // Works by offset, so the engine's function keys must be numbered in a row as SDL's are:
        // SDLK_F3 gives K_F1 + 2.
        if (sym >= SDLK_F1 && sym <= SDLK_F12)
            key = K_F1 + (sym - SDLK_F1);
        else if (sym >= SDLK_KP0 && sym <= SDLK_KP9)
            key = numlock ? keypad[sym - SDLK_KP0] : '0' + (sym - SDLK_KP0);
        else
            key = sym;
        break;
    }
    return key >= 0 && key < K_COUNT ? key : 0;
}

// Each event overwrites the last motion instead of adding to it, so IN_Move sees the newest one
// alone. The warp back to the centre raises a motion event of its own; taken as movement, it would
// undo the player's turn.
static void IN_MouseMotion(const SDL_MouseMotionEvent &m) {
    int cx = static_cast<int>(vid.width / 2), cy = static_cast<int>(vid.height / 2);
    // The echo of our own warp to the centre.
    if (m.x == cx && m.y == cy)
        return;
    mouse_x = static_cast<float>(m.xrel * 10);
    mouse_y = static_cast<float>(m.yrel * 10);
    // With "-nomouse" the pointer is the desktop's: it is never pulled back.
    int qx = static_cast<int>(vid.width / 4), qy = static_cast<int>(vid.height / 4);
    // The pointer may roam the middle half of the screen before it is pulled back. At 640 by 480
    // that is x from 160 to 480 and y from 120 to 360.
    if (mouse_avail && (m.x < cx - qx || m.x > cx + qx || m.y < cy - qy || m.y > cy + qy))
        SDL_WarpMouse(static_cast<Uint16>(cx), static_cast<Uint16>(cy));
}

void Sys_SendKeyEvents() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool numlock = (SDL_GetModState() & KMOD_NUM) != 0;
            Key_Event(IN_TranslateKey(event.key.keysym.sym, numlock),
                      event.key.state == SDL_PRESSED);
            break;
        }
        case SDL_MOUSEMOTION: IN_MouseMotion(event.motion); break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_WHEELUP_BUTTON ||
                event.button.button == SDL_WHEELDOWN_BUTTON) {
                // A wheel step has no lasting state, so press and release are sent together; with
                // the press alone the key would stay held. The other buttons are left to
                // IN_Commands, which polls them.
                int key = event.button.button == SDL_WHEELUP_BUTTON ? K_MWHEELUP : K_MWHEELDOWN;
                Key_Event(key, true);
                Key_Event(key, false);
            }
            break;
        case SDL_QUIT: Host_ShutdownServer(false); Sys_Quit();
        default: break;
        }
    }
}

//
// The mouse
//

void IN_Init() {
    mouse_oldbuttonstate = 0;
    mouse_x = mouse_y = 0;
    mouse_avail = false;
    if (COM_CheckParm("-nomouse"))
        return;
    mouse_avail = true;
}

void IN_Shutdown() {
    mouse_avail = false;
}

void IN_MouseButtons(int mask) {
    for (int i = 0; i < 3; i++) {
        int bit = 1 << i;
        // The exclusive or keeps the bits that changed. From mask 1 to mask 2 it gives 3: K_MOUSE1
        // is released and K_MOUSE1 + 1 pressed.
        if ((mask ^ mouse_oldbuttonstate) & bit)
            Key_Event(K_MOUSE1 + i, (mask & bit) != 0);
    }
    mouse_oldbuttonstate = mask;
}

void IN_Commands() {
    if (!mouse_avail)
        return;
    Uint8 state = SDL_GetMouseState(nullptr, nullptr);
    // SDL counts left, middle, right; the engine's buttons are left, right,
    // middle.
    int mask = (state & SDL_BUTTON(SDL_BUTTON_LEFT) ? 1 : 0) |
               (state & SDL_BUTTON(SDL_BUTTON_RIGHT) ? 2 : 0) |
               (state & SDL_BUTTON(SDL_BUTTON_MIDDLE) ? 4 : 0);
    IN_MouseButtons(mask);
}

void IN_Move(usercmd_t *cmd, vec3_t viewangles, const in_mousemove_t &m) {
    if (!mouse_avail)
        return;

    mouse_x *= m.sensitivity;
    mouse_y *= m.sensitivity;

    // Sideways motion goes either to the sidestep or to the yaw, not to both.
    if (m.strafe || (m.lookstrafe && m.mlook))
        cmd->sidemove += m.m_side * mouse_x;
    else
        viewangles[1] -= m.m_yaw * mouse_x; // yaw

    if (m.mlook && !m.strafe) {
        viewangles[0] += m.m_pitch * mouse_y; // pitch
        // Pitch is held between -70 and 80 degrees, here on the mouse-look path alone.
        if (viewangles[0] > 80)
            viewangles[0] = 80;
        if (viewangles[0] < -70)
            viewangles[0] = -70;
    } else if (m.strafe && m.noclip_anglehack) {
        cmd->upmove -= m.m_forward * mouse_y;
    } else {
        cmd->forwardmove -= m.m_forward * mouse_y;
    }

    // Spent motion is cleared; otherwise the view would go on turning in frames without a motion
    // event.
    mouse_x = mouse_y = 0;
}
