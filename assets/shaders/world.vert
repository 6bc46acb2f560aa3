// World parts: one vertex of a part mesh (or of an instanced plain brick).
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec3 a_color;
// A batch of effect particles drawn in one call carries each one's own look
// here: x glow, y 1 to skip the texture, z 1 blended or 2 additive (output
// premultiplied for one blend), w opacity. Other draws leave the array off and
// read the initial value (0, 0, 0, 1): nothing changes.
layout(location = 10) in vec4 a_fx;
#ifdef QG_INSTANCED
layout(location = 4) in vec4 a_model0;
layout(location = 5) in vec4 a_model1;
layout(location = 6) in vec4 a_model2;
layout(location = 7) in vec4 a_model3;
layout(location = 8) in vec4 a_inst_color;   // rgb + face code
layout(location = 9) in vec4 a_inst_size;
#endif

uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform vec3 u_color;
uniform vec3 u_part_size;
uniform vec4 u_uv_rect;

out vec3 v_world_pos;
out vec3 v_normal;
out vec3 v_local_pos;
out vec3 v_local_normal;
out vec2 v_uv;
out vec3 v_color;
out vec3 v_size;
out float v_view_depth;
flat out float v_face_code;
flat out int v_instanced;
flat out vec4 v_fx;

void main()
{
#ifdef QG_INSTANCED
    mat4 model = mat4(a_model0, a_model1, a_model2, a_model3);
    v_color = a_inst_color.rgb * a_color;
    v_face_code = a_inst_color.a;
    v_size = a_inst_size.xyz;
    v_instanced = 1;
#else
    mat4 model = u_model;
    v_color = u_color * a_color;
    v_face_code = 0.0;
    v_size = u_part_size;
    v_instanced = 0;
#endif
    vec4 world = model * vec4(a_position, 1.0);
    v_world_pos = world.xyz;
    v_normal = normalize(mat3(model) * a_normal);
    v_local_pos = a_position;
    v_local_normal = a_normal;
    v_fx = a_fx;
    v_uv = u_uv_rect.xy + a_uv * u_uv_rect.zw;
    vec4 view = u_view * world;
    v_view_depth = -view.z;
    gl_Position = u_projection * view;
}
