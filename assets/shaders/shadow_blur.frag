// Sun-shadow moment blur: one axis of a separable 9-tap binomial kernel, so a
// shadow edge falls off over a few texels instead of stepping at each one.
in vec2 v_uv;
uniform sampler2D u_moments;
uniform vec2 u_step;   // one texel along the blurred axis
layout(location = 0) out vec4 o_moments;
void main()
{
    const float w[5] = float[5](70.0, 56.0, 28.0, 8.0, 1.0);
    vec2 m = texture(u_moments, v_uv).rg * w[0];
    for (int i = 1; i < 5; i++) {
        vec2 o = u_step * float(i);
        m += (texture(u_moments, v_uv + o).rg + texture(u_moments, v_uv - o).rg) * w[i];
    }
    o_moments = vec4(m / 256.0, 0.0, 1.0);
}
