// Video on SDL with Mesa's off-screen OpenGL: the window or full screen, the
// 16-bit 5-6-5 frame buffer the GL draws into, its copy to the screen once a
// frame, the palette's colour table and the GL state every draw relies on.
//
// In a window the GL owns its pixels and each frame is copied into the SDL
// surface with the surface's pitch. In full screen the GL draws straight into
// the surface when the surface is 5-6-5; any other surface format gets the
// window's path, with SDL converting as it copies.
#include "render/vid.h"

#include "common/common.h"
#include "common/files.h"
#include "console/console.h"
#include "host/host.h"
#include "sys/sys.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <SDL.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

viddef_t vid;
unsigned d_8to24table[256];
const char *gl_vendor;
const char *gl_renderer;
const char *gl_version;
const char *gl_extensions;
bool gl_mtexable;
void (*vid_mtexcoord2f)(int target, float s, float t);
void (*vid_selecttexture)(int target);

constexpr int VID_DEPTH = 16;
constexpr int VID_DEFAULT_WIDTH = 640;
constexpr int VID_DEFAULT_HEIGHT = 480;
// Depth bits asked of the GL; the 3D view needs more than the 16 a 5-6-5
// context gets by default to keep distant surfaces apart.
constexpr int VID_DEPTH_BITS = 24;

static struct {
    SDL_Surface *screen;
    OSMesaContext context;
    uint16_t *pixels;     // the GL's own frame buffer, when it has one
    SDL_Surface *wrapper; // those pixels as a surface, for SDL to convert
    void *target;         // the memory the GL draws into now
    bool fullscreen;
    bool direct; // the GL draws straight into the screen surface
    bool locked;
    int glwidth, glheight;
    int pitch; // of the screen surface, in bytes
} vd;

#ifdef __SANITIZE_ADDRESS__
// Mesa keeps a few records for the life of the process and frees them at no
// point; the leak checker is told so instead of failing every run with video.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libOSMesa.so\nleak:libLLVM\nleak:libSDL\n";
}
#endif

//
// The palette
//

void VID_SetPalette(const unsigned char *palette) {
    for (int i = 0; i < 256; i++) {
        unsigned r = palette[i * 3], g = palette[i * 3 + 1], b = palette[i * 3 + 2];
        d_8to24table[i] = r | (g << 8) | (b << 16) | (255u << 24);
    }
    d_8to24table[255] &= 0x00ffffff;
}

void VID_ShiftPalette(const unsigned char *) {}

//
// The frame buffer
//

static bool VID_SurfaceIs565(const SDL_Surface *s) {
    const SDL_PixelFormat *f = s->format;
    return f->BitsPerPixel == 16 && f->Rmask == 0xf800 && f->Gmask == 0x07e0 &&
           f->Bmask == 0x001f && s->pitch % 2 == 0;
}

static void VID_Lock() {
    if (SDL_MUSTLOCK(vd.screen) && !vd.locked) {
        if (SDL_LockSurface(vd.screen) == 0)
            vd.locked = true;
    }
}

static void VID_Unlock() {
    if (vd.locked) {
        SDL_UnlockSurface(vd.screen);
        vd.locked = false;
    }
}

// Points the GL at memory; rows run top to bottom, as the surface's do.
static void VID_MakeCurrent(void *memory, int rowlength) {
    if (!OSMesaMakeCurrent(vd.context, memory, GL_UNSIGNED_SHORT_5_6_5, vd.glwidth, vd.glheight))
        Sys_Error("VID: Couldn't make the %dx%d frame buffer current", vd.glwidth, vd.glheight);
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    OSMesaPixelStore(OSMESA_ROW_LENGTH, rowlength);
    vd.target = memory;
}

static void VID_CreateFrameBuffer() {
    vd.context = OSMesaCreateContextExt(OSMESA_RGB_565, VID_DEPTH_BITS, 0, 0, nullptr);
    if (!vd.context)
        Sys_Error("VID: Couldn't create the OpenGL context");

    vd.direct = vd.fullscreen && VID_SurfaceIs565(vd.screen);
    if (vd.direct) {
        VID_Lock();
        VID_MakeCurrent(vd.screen->pixels, vd.pitch / 2);
        VID_Unlock();
        return;
    }

    // The process heap, not the hunk: the buffer belongs to the GL.
    size_t count = static_cast<size_t>(vd.glwidth) * static_cast<size_t>(vd.glheight);
    vd.pixels = static_cast<uint16_t *>(calloc(count, sizeof(uint16_t)));
    if (!vd.pixels)
        Sys_Error("VID: Couldn't allocate a %dx%d frame buffer", vd.glwidth, vd.glheight);
    VID_MakeCurrent(vd.pixels, vd.glwidth);
    if (!VID_SurfaceIs565(vd.screen)) {
        vd.wrapper = SDL_CreateRGBSurfaceFrom(vd.pixels, vd.glwidth, vd.glheight, VID_DEPTH,
                                              vd.glwidth * 2, 0xf800, 0x07e0, 0x001f, 0);
        if (!vd.wrapper)
            Sys_Error("VID: Couldn't set up the frame copy: %s", SDL_GetError());
    }
}

void GL_BeginRendering(int *x, int *y, int *width, int *height) {
    *x = *y = 0;
    *width = vd.glwidth;
    *height = vd.glheight;
    if (!vd.direct)
        return;
    // A double-buffered screen draws into another page after every flip.
    VID_Lock();
    if (vd.screen->pixels != vd.target)
        VID_MakeCurrent(vd.screen->pixels, vd.pitch / 2);
}

void GL_EndRendering() {
    if (!vd.screen)
        return;
    // The GL may still be drawing; the pixels must be final before they move.
    glFinish();
    if (!vd.direct) {
        if (vd.wrapper) {
            SDL_BlitSurface(vd.wrapper, nullptr, vd.screen, nullptr);
        } else {
            VID_Lock();
            auto *dest = static_cast<uint8_t *>(vd.screen->pixels);
            const auto *src = reinterpret_cast<const uint8_t *>(vd.pixels);
            size_t row = static_cast<size_t>(vd.glwidth) * 2;
            for (int y = 0; y < vd.glheight; y++)
                std::memcpy(dest + static_cast<size_t>(y) * vd.pitch, src + y * row, row);
        }
    }
    VID_Unlock();
    SDL_Flip(vd.screen);
}

//
// Start-up
//

// A size from the command line; anything that is not a positive number is
// refused by the caller.
static int VID_SizeArg(int i) {
    return COM_atoi(com_argv[i]);
}

// Whether the space-separated extension list names ext exactly.
static bool GL_HasExtension(const char *list, const char *ext) {
    size_t len = std::strlen(ext);
    for (const char *p = list; (p = std::strstr(p, ext)) != nullptr; p += len)
        if ((p == list || p[-1] == ' ') && (p[len] == ' ' || p[len] == 0))
            return true;
    return false;
}

static void GL_Init() {
    gl_vendor = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
    Con_Printf("GL_VENDOR: %s\n", gl_vendor);
    gl_renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    Con_Printf("GL_RENDERER: %s\n", gl_renderer);
    gl_version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    Con_Printf("GL_VERSION: %s\n", gl_version);
    gl_extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    if (!gl_extensions)
        gl_extensions = "";
    Con_Printf("GL_EXTENSIONS: %s\n", gl_extensions);

    gl_mtexable = false;
    vid_mtexcoord2f = nullptr;
    vid_selecttexture = nullptr;
    if (GL_HasExtension(gl_extensions, "GL_SGIS_multitexture") && !COM_CheckParm("-nomtex")) {
        Con_Printf("Found GL_SGIS_Multitexture...\n");
        // The entry points come from the GL itself: there is no system GL
        // library for SDL to look them up in.
        vid_mtexcoord2f = reinterpret_cast<void (*)(int, float, float)>(
            OSMesaGetProcAddress("glMTexCoord2fSGIS"));
        vid_selecttexture =
            reinterpret_cast<void (*)(int)>(OSMesaGetProcAddress("glSelectTextureSGIS"));
        if (vid_mtexcoord2f && vid_selecttexture) {
            Con_Printf("Multitexture extensions found.\n");
            gl_mtexable = true;
        } else {
            Con_Printf("Symbol not found, disabled.\n");
        }
    }

    glClearColor(1, 0, 0, 0);
    glCullFace(GL_FRONT);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.666f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_FLAT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void VID_Init(const unsigned char *palette) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_CDROM) < 0)
        Sys_Error("VID: Couldn't load SDL: %s", SDL_GetError());
    if (!SDL_GetVideoInfo())
        Sys_Error("Video query failed: %s\n", SDL_GetError());

    int width = VID_DEFAULT_WIDTH;
    int height = VID_DEFAULT_HEIGHT;
    vid.colormap = host_colormap;
    int i;
    if ((i = COM_CheckParm("-winsize")) != 0) {
        if (i >= com_argc - 2)
            Sys_Error("VID: -winsize <width> <height>\n");
        width = VID_SizeArg(i + 1);
        height = VID_SizeArg(i + 2);
        if (width <= 0 || height <= 0)
            Sys_Error("VID: Bad window width/height\n");
    }
    if ((i = COM_CheckParm("-width")) != 0) {
        if (i == com_argc - 1)
            Sys_Error("VID: -width <width>\n");
        width = VID_SizeArg(i + 1);
        if (width <= 0)
            Sys_Error("VID: Bad window width\n");
    }
    if ((i = COM_CheckParm("-height")) != 0) {
        if (i == com_argc - 1)
            Sys_Error("VID: -height <height>\n");
        height = VID_SizeArg(i + 1);
        if (height <= 0)
            Sys_Error("VID: Bad window height\n");
    }

    Uint32 flags = SDL_DOUBLEBUF;
    if (!COM_CheckParm("-window"))
        flags |= SDL_FULLSCREEN;
    vd.screen = SDL_SetVideoMode(width, height, VID_DEPTH, flags);
    if (!vd.screen)
        Sys_Error("VID: Couldn't set video mode: %s\n", SDL_GetError());

    vd.glwidth = width;
    vd.glheight = height;
    vid.width = static_cast<unsigned>(width);
    vid.height = static_cast<unsigned>(height);
    vid.aspect = (static_cast<float>(height) / static_cast<float>(width)) * (4.0f / 3.0f);
    vid.numpages = 2;
    vd.pitch = vd.screen->pitch;
    vd.fullscreen = (flags & SDL_FULLSCREEN) != 0;

    VID_CreateFrameBuffer();
    GL_Init();

    char dir[MAX_OSPATH];
    if (snprintf(dir, sizeof(dir), "%s/glbrask", com_gamedir) < static_cast<int>(sizeof(dir)))
        Sys_mkdir(dir);

    VID_SetPalette(palette);

    char caption[64];
    snprintf(caption, sizeof(caption), "GLBrask-SDL %d bit", VID_DEPTH);
    SDL_WM_SetCaption(caption, caption);

    Con_SafePrintf("Video mode %dx%d initialized. pitch:%d flags:%08x\n", width, height, vd.pitch,
                   static_cast<unsigned>(vd.screen->flags));

    vid.recalc_refdef = 1;
    SDL_ShowCursor(0);
    // Held keys repeat; the key layer lets only BACKSPACE and PAUSE act on it.
    SDL_EnableKeyRepeat(SDL_DEFAULT_REPEAT_DELAY, SDL_DEFAULT_REPEAT_INTERVAL);
}

void VID_Shutdown() {
    if (vd.context) {
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
        OSMesaDestroyContext(vd.context);
    }
    if (vd.wrapper)
        SDL_FreeSurface(vd.wrapper);
    free(vd.pixels);
    vd = {};
    vid = {};
    SDL_Quit();
}
