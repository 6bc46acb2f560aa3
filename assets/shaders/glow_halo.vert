// Glow halo: a camera-facing quad around a glowing part.
layout(location = 0) in vec2 a_position;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform vec3 u_center;
uniform vec3 u_right;
uniform vec3 u_up;
uniform float u_radius;
uniform vec2 u_extent;
uniform int u_box;
out vec2 v_quad;
void main()
{
    vec2 ext = u_extent.x > 0.0 ? u_extent : vec2(u_radius);
    vec3 p = u_center + u_right * a_position.x * ext.x + u_up * a_position.y * ext.y;
    v_quad = a_position;
    gl_Position = u_projection * u_view * vec4(p, 1.0);
}
