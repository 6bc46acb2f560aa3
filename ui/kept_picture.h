// A kept picture: 2D drawing of a window rectangle rendered once into a
// texture of its own and drawn from it in later frames, while its owner finds
// that nothing it shows has changed. What is drawn into it lands on the
// pixels it would have taken on the window; it holds premultiplied colour,
// transparent where nothing was drawn. Main thread, GL context current.
#pragma once

#include <cstdint>

struct KeptPicture {
    uint32_t texture;               // what is drawn from; 0 until first drawn
    uint32_t framebuffer, renderbuffer; // what the picture is drawn into
    int x, y, w, h;                 // the window rectangle it holds (pixels, origin top-left); its storage's size
    int window_w, window_h;         // the window it was drawn for
    bool valid;                     // holds a finished picture
    bool failed;                    // its framebuffer could not be made: drawing goes to the window
    int saved_framebuffer, saved_read_framebuffer, saved_viewport[4], saved_clip[4], saved_clip_on;
    float saved_clear[4];
};

// Drawing that follows goes into the picture, for the window rectangle given;
// false: nothing was bound, draw on the window as usual. Sends what the
// batched layer holds first.
bool kept_picture_begin(KeptPicture *k, int window_w, int window_h, int x, int y, int w, int h);
void kept_picture_end(KeptPicture *k);                              // back to the framebuffer bound before; valid
void kept_picture_draw(const KeptPicture *k);                      // the picture at its place, through the batched layer
void kept_picture_release(KeptPicture *k);                         // its GL objects deleted; zeroed
