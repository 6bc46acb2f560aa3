// Glow outline: the mesh pushed out along its normals.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform float u_expand;
void main()
{
    vec4 w = u_model * vec4(a_position, 1.0);
    w.xyz += normalize(mat3(u_model) * a_normal) * u_expand;
    gl_Position = u_projection * u_view * w;
}
