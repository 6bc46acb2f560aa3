// Ambient-occlusion blur and composite: mode 0 is a depth-aware 4x4 blur of the
// occlusion; mode 1 reads the blurred occlusion at full size for the multiply
// into the scene colour.
in vec2 v_uv;
uniform sampler2D u_ssao;
uniform sampler2D u_depth;
uniform mat4 u_inv_projection;
uniform int u_mode;
layout(location = 0) out vec4 o_color;
float view_z(vec2 uv)
{
    vec4 p = u_inv_projection * vec4(uv * 2.0 - 1.0, texture(u_depth, uv).r * 2.0 - 1.0, 1.0);
    return p.z / p.w;
}
void main()
{
    if (u_mode == 1) {
        float a = texture(u_ssao, v_uv).r;
        o_color = vec4(a, a, a, 1.0);
        return;
    }
    vec2 texel = 1.0 / vec2(textureSize(u_ssao, 0));
    float z0 = view_z(v_uv);
    float sum = 0.0, wsum = 0.0;
    for (int y = -2; y < 2; y++)
        for (int x = -2; x < 2; x++) {
            vec2 uv = v_uv + (vec2(x, y) + 0.5) * texel;
            float w = 1.0 / (1.0 + abs(view_z(uv) - z0) * 4.0);
            sum += texture(u_ssao, uv).r * w;
            wsum += w;
        }
    float ao = sum / max(wsum, 1e-4);
    o_color = vec4(ao, ao, ao, 1.0);
}
