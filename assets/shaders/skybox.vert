// Sky: a cube around the camera, drawn at the far plane.
layout(location = 0) in vec3 a_position;
uniform mat4 u_view;
uniform mat4 u_projection;
out vec3 v_dir;
void main()
{
    v_dir = a_position;
    vec4 p = u_projection * u_view * vec4(a_position, 1.0);
    gl_Position = p.xyww;
}
