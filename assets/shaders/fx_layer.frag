// Particle layer composite: the reduced copy of the scene with the large
// particles blended over it, less the reduced copy alone, is what those
// particles changed. u_sign picks the part that brightens (1) or darkens (-1);
// the blend adds the one and takes away the other. The frame's copy fills the
// lower left u_extent.xy of the textures; u_extent.zw is half a texel, which
// keeps the filter inside it.
in vec2 v_uv;
uniform sampler2D u_layer;
uniform sampler2D u_base;
uniform float u_sign;
uniform vec4 u_extent;
layout(location = 0) out vec4 o_color;
void main()
{
    vec2 uv = min(v_uv * u_extent.xy, u_extent.xy - u_extent.zw);
    vec3 d = (texture(u_layer, uv).rgb - texture(u_base, uv).rgb) * u_sign;
    o_color = vec4(max(d, vec3(0.0)), 1.0);
}
