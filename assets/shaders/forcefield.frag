// Force field: bright at grazing angles, with moving bands.
in vec3 v_normal;
in vec3 v_world;
uniform vec3 u_color;
uniform vec3 u_camera_pos;
uniform float u_time;
uniform float u_alpha;
layout(location = 0) out vec4 o_color;
void main()
{
    vec3 v = normalize(u_camera_pos - v_world);
    float rim = pow(1.0 - abs(dot(normalize(v_normal), v)), 2.0);
    float band = 0.5 + 0.5 * sin(v_world.y * 6.0 - u_time * 4.0);
    vec3 c = u_color.r + u_color.g + u_color.b > 0.0 ? u_color : vec3(0.3, 0.6, 1.0);
    float a = clamp(rim * 0.9 + band * 0.15, 0.0, 1.0) * (u_alpha > 0.0 ? u_alpha : 1.0);
    o_color = vec4(c * (0.6 + rim), a);
}
