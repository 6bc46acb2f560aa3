// Lens flare sprite: a quad at u_center (clip space) of size u_size.
layout(location = 0) in vec2 a_position;
uniform vec2 u_center;
uniform vec2 u_size;
out vec2 v_quad;
out vec2 v_screen;
void main()
{
    v_quad = a_position;
    vec2 p = u_center + a_position * u_size;
    v_screen = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
