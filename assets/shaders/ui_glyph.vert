// 2D drawing (ui_glyph): the batched layer's vertices, in clip space, each with
// what its shape's fragments read (the same on every vertex of a shape).
layout(location = 0) in vec2 a_position;   // clip space
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_colour;
layout(location = 3) in vec4 a_uv_rect;    // the part of the image shown (u0, v0, u1, v1)
layout(location = 4) in vec4 a_shape;      // box width and height in pixels, corner radius, mask tint
out vec2 v_uv;
flat out vec4 v_colour;
flat out vec4 v_uv_rect;
flat out vec4 v_shape;
void main()
{
    v_uv = a_uv;
    v_colour = a_colour;
    v_uv_rect = a_uv_rect;
    v_shape = a_shape;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
