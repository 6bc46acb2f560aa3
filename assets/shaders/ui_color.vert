// 2D drawing (ui_color): quads given in clip space.
layout(location = 0) in vec2 a_position;   // clip space
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
