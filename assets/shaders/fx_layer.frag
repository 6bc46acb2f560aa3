// Particle layer composite. The large particles were drawn at reduced size
// over a reduced copy of the scene (u_layer), over black (u_black) and over
// white (u_white); u_base holds the copy alone. s = white - black is how much
// of what lies behind them still shows. The blend takes the scene times the
// second output and adds the first, so that scene' = layer + s (scene - base).
// u_extent.xy is the frame's part of the textures, u_extent.zw half a texel
// (which keeps the filter inside it), u_origin its corner, all in texture
// coordinates.
in vec2 v_uv;
uniform sampler2D u_layer;
uniform sampler2D u_base;
uniform sampler2D u_black;
uniform sampler2D u_white;
uniform vec4 u_extent;
uniform vec2 u_origin;
layout(location = 0, index = 0) out vec4 o_color;
layout(location = 0, index = 1) out vec4 o_scale;
void main()
{
    vec2 uv = u_origin + clamp(v_uv * u_extent.xy, u_extent.zw, u_extent.xy - u_extent.zw);
    vec3 s = clamp(texture(u_white, uv).rgb - texture(u_black, uv).rgb, 0.0, 1.0);
    o_scale = vec4(s, 1.0);
    o_color = vec4(max(texture(u_layer, uv).rgb - s * texture(u_base, uv).rgb, vec3(0.0)), 1.0);
}
