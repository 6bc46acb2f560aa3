// Ambient occlusion: hemisphere samples around each pixel's view position.
in vec2 v_uv;
uniform sampler2D u_depth;
uniform sampler2D u_noise;
uniform mat4 u_projection;
uniform mat4 u_inv_projection;
uniform vec2 u_noise_scale;
uniform vec3 u_samples[12];
uniform int u_sample_count;
uniform float u_radius;
uniform float u_bias;
layout(location = 0) out vec4 o_color;
vec3 view_pos(vec2 uv)
{
    float d = texture(u_depth, uv).r * 2.0 - 1.0;
    vec4 p = u_inv_projection * vec4(uv * 2.0 - 1.0, d, 1.0);
    return p.xyz / p.w;
}
void main()
{
    float depth = texture(u_depth, v_uv).r;
    if (depth >= 1.0) { o_color = vec4(1.0); return; }
    vec3 p = view_pos(v_uv);
    vec3 n = normalize(cross(dFdx(p), dFdy(p)));
    vec3 rnd = vec3(texture(u_noise, v_uv * u_noise_scale).xy * 2.0 - 1.0, 0.0);
    vec3 t = normalize(rnd - n * dot(rnd, n));
    mat3 tbn = mat3(t, cross(n, t), n);
    float occ = 0.0;
    int count = clamp(u_sample_count, 1, 12);
    for (int i = 0; i < count; i++) {
        vec3 s = p + tbn * u_samples[i] * u_radius;
        vec4 off = u_projection * vec4(s, 1.0);
        vec2 suv = off.xy / off.w * 0.5 + 0.5;
        float sz = view_pos(suv).z;
        float range = smoothstep(0.0, 1.0, u_radius / max(abs(p.z - sz), 1e-4));
        occ += (sz >= s.z + u_bias ? 1.0 : 0.0) * range;
    }
    float ao = 1.0 - occ / float(count);
    o_color = vec4(ao, ao, ao, 1.0);
}
