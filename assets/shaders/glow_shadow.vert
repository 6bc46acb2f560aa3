// Glow-lamp shadow caster: distance from the lamp.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform vec3 u_glow_lamp;
out vec3 v_world;
void main()
{
    vec4 w = u_model * vec4(a_position, 1.0);
    v_world = w.xyz;
    gl_Position = u_projection * u_view * w;
}
