// HUD image quads: tint and alpha; with the mask tint the texture alpha is a mask filled by the tint.
in vec2 v_uv;
uniform sampler2D u_tex;
uniform float u_alpha;
uniform vec4 u_tint;
uniform float u_mask_tint;
layout(location = 0) out vec4 o_color;
void main()
{
    vec4 t = texture(u_tex, v_uv);
    vec3 rgb = mix(t.rgb * u_tint.rgb, u_tint.rgb, clamp(u_mask_tint, 0.0, 1.0));
    o_color = vec4(rgb, t.a * u_alpha);
}
