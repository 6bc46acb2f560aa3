// Glyphs of the one-channel atlas in the shape's colour. Glyphs are rasterised
// at 64 pixels and mostly drawn far smaller: a pixel averages the atlas over
// the area it covers (a 4 x 4 grid of filtered taps across its footprint, less
// the texel each filtered tap already spans), so a thin stroke keeps its ink
// instead of falling between two samples. At or above the atlas size the taps
// close up into one ordinary sample.
in vec2 v_uv;
flat in vec4 v_colour;
uniform sampler2D u_tex;
layout(location = 0) out vec4 o_color;
void main()
{
    vec2 texels = vec2(textureSize(u_tex, 0));
    vec2 du = dFdx(v_uv), dv = dFdy(v_uv);
    du *= max(1.0 - 1.0 / max(length(du * texels), 1e-4), 0.0);
    dv *= max(1.0 - 1.0 / max(length(dv * texels), 1e-4), 0.0);
    float ink = 0.0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            vec2 o = (vec2(float(i), float(j)) + 0.5) * 0.25 - 0.5;
            ink += texture(u_tex, v_uv + o.x * du + o.y * dv).r;
        }
    o_color = vec4(v_colour.rgb, v_colour.a * ink * 0.0625);
}
