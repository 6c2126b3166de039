// The video layer: the window (or full screen) through SDL, the OpenGL
// context drawing into a 16-bit 5-6-5 frame buffer of the window's size, the
// palette as the colour table every texture upload uses, and the hand-over
// of each finished frame to the screen.
#pragma once

struct viddef_t {
    unsigned char *colormap; // the host's light colour map
    unsigned width, height;  // the window in pixels, also the 2D coordinate system
    float aspect;            // (height / width) * 4/3
    int numpages;            // frames a changed area is redrawn for
    int recalc_refdef;       // the view rectangle must be worked out again
};

extern viddef_t vid;

// The palette as RGBA words (bytes R, G, B, A in memory), index 255
// transparent; zero until the palette is set (and always on a dedicated
// server).
extern unsigned d_8to24table[256];

extern const char *gl_vendor;
extern const char *gl_renderer;
extern const char *gl_version;
extern const char *gl_extensions;

// The multitexture extension, when the OpenGL in use offers it and
// "-nomtex" is not given.
extern bool gl_mtexable;
extern void (*vid_mtexcoord2f)(int target, float s, float t);
extern void (*vid_selecttexture)(int target);

void VID_Init(const unsigned char *palette);
void VID_SetPalette(const unsigned char *palette);
// Palette flashes are drawn as a blend by the renderer; nothing to do here.
void VID_ShiftPalette(const unsigned char *palette);
void VID_Shutdown();

// Brackets every frame: the GL rectangle of the frame, then the frame on the
// screen.
void GL_BeginRendering(int *x, int *y, int *width, int *height);
void GL_EndRendering();
