// Particle layer composite. The large particles were drawn at reduced size
// over the reduced scene B (giving P) and, when some cover the whole screen,
// over black too (giving Q). Their blends are affine in what lies below until
// a sum clamps, so a scene colour S turns into Q + S (P - Q) / B (u_mode 0,
// the blend adding the first output to the scene times the second): exact for
// both kinds of blend, and a wash that saturates over B stays saturated.
// Without Q, the change P - B is added where it brightens (u_mode 1) and taken
// away where it darkens (u_mode 2). The frame's copy fills the lower left
// u_extent.xy of the textures; u_extent.zw is half a texel, which keeps the
// filter inside it.
in vec2 v_uv;
uniform sampler2D u_layer;
uniform sampler2D u_base;
uniform sampler2D u_black;
uniform vec4 u_extent;
uniform int u_mode;
layout(location = 0, index = 0) out vec4 o_color;
layout(location = 0, index = 1) out vec4 o_slope;
void main()
{
    vec2 uv = min(v_uv * u_extent.xy, u_extent.xy - u_extent.zw);
    vec3 P = texture(u_layer, uv).rgb, B = texture(u_base, uv).rgb;
    o_slope = vec4(1.0);
    if (u_mode != 0) {
        o_color = vec4(max((P - B) * (u_mode == 1 ? 1.0 : -1.0), vec3(0.0)), 0.0);
        return;
    }
    vec3 Q = texture(u_black, uv).rgb;
    vec3 slope = vec3(1.0);
    for (int c = 0; c < 3; c++)
        slope[c] = B[c] > 1.0 / 255.0 ? clamp((P[c] - Q[c]) / B[c], 0.0, 1.0) : clamp(1.0 - Q[c], 0.0, 1.0);
    o_color = vec4(Q, 0.0);
    o_slope = vec4(slope, 1.0);
}
