// Glow bloom: mode 0 keeps the bright part, 1 and 2 blur along x and y, 3 adds the result.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec2 u_texel;
uniform int u_mode;
uniform float u_threshold;
uniform float u_gain;
layout(location = 0) out vec4 o_color;
void main()
{
    if (u_mode == 0) {
        vec3 c = texture(u_tex, v_uv).rgb;
        float l = max(c.r, max(c.g, c.b));
        o_color = vec4(c * max(l - u_threshold, 0.0) / max(l, 1e-4), 1.0);
        return;
    }
    if (u_mode == 3) {
        o_color = vec4(texture(u_tex, v_uv).rgb * u_gain, 1.0);
        return;
    }
    vec2 dir = u_mode == 1 ? vec2(u_texel.x, 0.0) : vec2(0.0, u_texel.y);
    float w[5] = float[5](0.227, 0.194, 0.121, 0.054, 0.016);
    vec3 sum = texture(u_tex, v_uv).rgb * w[0];
    for (int i = 1; i < 5; i++) {
        sum += texture(u_tex, v_uv + dir * float(i) * 1.5).rgb * w[i];
        sum += texture(u_tex, v_uv - dir * float(i) * 1.5).rgb * w[i];
    }
    o_color = vec4(sum, 1.0);
}
