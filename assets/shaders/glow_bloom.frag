// Glow bloom: mode 1 blurs along u_texel (one axis per draw), mode 2 adds the
// blurred glow above u_threshold, scaled by u_gain.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec2 u_texel;
uniform int u_mode;
uniform float u_threshold;
uniform float u_gain;
layout(location = 0) out vec4 o_color;
void main()
{
    if (u_mode == 2) {
        vec3 c = texture(u_tex, v_uv).rgb;
        o_color = vec4(max(c - vec3(u_threshold), vec3(0.0)) * u_gain, 1.0);
        return;
    }
    float w[5] = float[5](0.227, 0.194, 0.121, 0.054, 0.016);
    vec3 sum = texture(u_tex, v_uv).rgb * w[0];
    for (int i = 1; i < 5; i++) {
        sum += texture(u_tex, v_uv + u_texel * float(i) * 1.5).rgb * w[i];
        sum += texture(u_tex, v_uv - u_texel * float(i) * 1.5).rgb * w[i];
    }
    o_color = vec4(sum, 1.0);
}
