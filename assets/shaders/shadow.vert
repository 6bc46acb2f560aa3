// Sun-shadow caster: depth in the light's view.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;
out float v_depth;
void main()
{
    vec4 p = u_projection * u_view * u_model * vec4(a_position, 1.0);
    v_depth = p.z / p.w * 0.5 + 0.5;
    gl_Position = p;
}
