// Lens flare sprite: shape 0 a soft disc, 1 a ring; occluded by scene depth near the sun.
in vec2 v_quad;
in vec2 v_screen;
uniform vec4 u_color;
uniform sampler2D u_depth;
uniform vec2 u_sun_uv;
uniform int u_occlude;
uniform int u_local_depth;
uniform int u_shape;
uniform vec2 u_vp;          // viewport size in pixels
layout(location = 0) out vec4 o_color;
void main()
{
    float r = length(v_quad);
    float f = u_shape == 1 ? exp(-pow((r - 0.8) * 8.0, 2.0)) : pow(max(1.0 - r, 0.0), 2.0);
    if (u_occlude == 1) {
        vec2 uv = u_local_depth == 1 ? v_screen : u_sun_uv;
        if (texture(u_depth, uv).r < 0.9999) f = 0.0;
    }
    o_color = vec4(u_color.rgb * f * u_color.a, f * u_color.a);
}
