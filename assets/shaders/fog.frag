// Fog composite: the scene colour with distance fog toward the sky colours, optional FXAA.
in vec2 v_uv;
uniform sampler2D u_scene_color;
uniform sampler2D u_scene_depth;
uniform sampler2D u_fog_depth;
uniform vec3 u_clear_color;
uniform vec3 u_zenith;
uniform vec3 u_horizon;
uniform vec3 u_ground;
uniform mat4 u_inv_view_proj;
uniform float u_near;
uniform float u_far;
uniform float u_fog_start;
uniform float u_fog_end;
uniform int u_fxaa;
uniform int u_fog_linear;
layout(location = 0) out vec4 o_color;
vec3 fxaa(vec2 uv)
{
    vec2 t = 1.0 / vec2(textureSize(u_scene_color, 0));
    vec3 c = texture(u_scene_color, uv).rgb;
    vec3 nw = texture(u_scene_color, uv + vec2(-t.x, -t.y)).rgb, ne = texture(u_scene_color, uv + vec2(t.x, -t.y)).rgb;
    vec3 sw = texture(u_scene_color, uv + vec2(-t.x, t.y)).rgb, se = texture(u_scene_color, uv + vec2(t.x, t.y)).rgb;
    vec3 lw = vec3(0.299, 0.587, 0.114);
    float lnw = dot(nw, lw), lne = dot(ne, lw), lsw = dot(sw, lw), lse = dot(se, lw), lc = dot(c, lw);
    float lmin = min(lc, min(min(lnw, lne), min(lsw, lse))), lmax = max(lc, max(max(lnw, lne), max(lsw, lse)));
    if (lmax - lmin < 0.05) return c;
    vec2 dir = vec2(-((lnw + lne) - (lsw + lse)), (lnw + lsw) - (lne + lse));
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + 0.02), -4.0, 4.0) * t;
    return 0.5 * (texture(u_scene_color, uv + dir * -0.17).rgb + texture(u_scene_color, uv + dir * 0.17).rgb);
}
void main()
{
    vec3 c = u_fxaa >= 1 ? fxaa(v_uv) : texture(u_scene_color, v_uv).rgb;
    float d = texture(u_scene_depth, v_uv).r;
    // the fog-depth target holds linear view distances (0 where nothing wrote);
    // without it unit 2 holds the scene depth, which is not a distance
    float dist = u_fog_linear == 1 ? texture(u_fog_depth, v_uv).r : 0.0;
    if (dist <= 0.0) {
        float z = d * 2.0 - 1.0;
        dist = 2.0 * u_near * u_far / max(u_far + u_near - z * (u_far - u_near), 1e-4);
    }
    vec4 wp = u_inv_view_proj * vec4(v_uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    vec3 dir = normalize(wp.xyz / wp.w);
    vec3 sky = dir.y >= 0.0 ? mix(u_horizon, u_zenith, pow(dir.y, 0.6)) : mix(u_horizon, u_ground, min(-dir.y * 3.0, 1.0));
    float f = clamp((dist - u_fog_start) / max(u_fog_end - u_fog_start, 1.0), 0.0, 1.0);
    if (u_fog_linear == 0) f = f * f * (3.0 - 2.0 * f);
    if (d >= 1.0) f = 0.0;
    o_color = vec4(mix(c, mix(sky, u_clear_color, 0.3), f), 1.0);
}
