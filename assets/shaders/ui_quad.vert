// 2D drawing (ui_quad): quads given in pixels.
layout(location = 0) in vec2 a_position;   // pixels
layout(location = 1) in vec2 a_uv;
uniform mat4 u_projection;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = u_projection * vec4(a_position, 0.0, 1.0);
}
