// Sun-shadow moment blur: one axis of a separable 9-tap binomial kernel, so a
// shadow edge falls off over a few texels instead of stepping at each one. The
// linear filter merges neighbouring taps: five fetches carry all nine weights.
in vec2 v_uv;
uniform sampler2D u_moments;
uniform vec2 u_step;   // one texel along the blurred axis
layout(location = 0) out vec4 o_moments;
void main()
{
    // (1 8 28 56 70 56 28 8 1) / 256: 56 and 28 meet at 4/3, 8 and 1 at 28/9
    vec2 a = u_step * (4.0 / 3.0), b = u_step * (28.0 / 9.0);
    vec2 m = texture(u_moments, v_uv).rg * 70.0;
    m += (texture(u_moments, v_uv + a).rg + texture(u_moments, v_uv - a).rg) * 84.0;
    m += (texture(u_moments, v_uv + b).rg + texture(u_moments, v_uv - b).rg) * 9.0;
    o_moments = vec4(m / 256.0, 0.0, 1.0);
}
